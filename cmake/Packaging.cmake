# The Debian package: the launcher (installed system-wide, it places a copy of itself in the
# user's data folder on first start), its desktop entry and icon, and the publisher's tool
# `arden`. Made with `bash scripts/package.sh`, which builds only what the package holds.

if(NOT TARGET launcher.exe OR NOT TARGET arden)
  return()
endif()

set(ARDEN_PACKAGE_NAME ardenvale-launcher)
set(ARDEN_PACKAGE_LIBDIR lib/${ARDEN_PACKAGE_NAME})

# `make install` and cpack need only the installed targets, not every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS launcher.exe RUNTIME DESTINATION ${ARDEN_PACKAGE_LIBDIR})
install(TARGETS arden RUNTIME DESTINATION bin)
# The command on the PATH is a link: the launcher finds its folder through /proc/self/exe.
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK ../${ARDEN_PACKAGE_LIBDIR}/launcher.exe \"\${bin}/${ARDEN_PACKAGE_NAME}\"
       SYMBOLIC)
")

set(desktop ${CMAKE_BINARY_DIR}/packaging/${ARDEN_PACKAGE_NAME}.desktop)
file(WRITE ${desktop}
  "[Desktop Entry]\n"
  "Type=Application\n"
  "Name=Ardenvale\n"
  "GenericName=Game launcher\n"
  "Comment=Install, update and play Ardenvale\n"
  "Exec=${ARDEN_PACKAGE_NAME}\n"
  "Icon=${ARDEN_PACKAGE_NAME}\n"
  "Terminal=false\n"
  "Categories=Game;\n"
  "StartupNotify=true\n")
install(FILES ${desktop} DESTINATION share/applications)
# What software centres list: the same name, icon and desktop entry, with a description.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${ARDEN_PACKAGE_NAME}.metainfo.xml
  DESTINATION share/metainfo)

if(ARDEN_ICON_DIR)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${ARDEN_ICON_DIR}/icon_${size}.png
      DESTINATION share/icons/hicolor/${size}x${size}/apps
      RENAME ${ARDEN_PACKAGE_NAME}.png)
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ARDEN_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_VENDOR "Ardenvale")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher of the game Ardenvale")
set(CPACK_PACKAGE_DESCRIPTION "Installs the game Ardenvale, keeps it and itself up to date, \
pre-downloads coming versions and starts the game. Also contains arden, the publisher's tool for \
manifests, patches and content trees.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Ardenvale launcher team <launcher@ardenvale.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded when the first transfer starts, so the libraries found by the package tools
# do not name it; the options the engine sets need 7.87 or newer.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.87.0)")
# Loaded at run time for the embedded page; the launcher works on without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libwebkit2gtk-4.1-0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nginx-light")
set(CPACK_PACKAGE_CONTACT "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
include(CPack)
