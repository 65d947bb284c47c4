# Shared build rules: warnings, sanitizers, and one helper per kind of target.

set(ARDEN_WARNINGS -Wall -Wextra)
# Warnings stop the test command and developers' builds; users and packagers build with whatever
# compiler and optimisation they have, where a false positive must not break the build.
if(ARDEN_WERROR)
  list(APPEND ARDEN_WARNINGS -Werror)
endif()
# GCC 12 at -O3 takes plain std::string assignments inlined from libstdc++ for overlapping copies
# (GCC bug 105329); there the warning is only noise.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ARDEN_WARNINGS -Wno-restrict)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND ARDEN_WARNINGS -Wno-unused-command-line-argument)
endif()
add_compile_options(${ARDEN_WARNINGS})
add_compile_definitions(_FILE_OFFSET_BITS=64)

if(ARDEN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
    -fsanitize-ignorelist=${CMAKE_SOURCE_DIR}/cmake/sanitizer_ignore.txt)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ARDEN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ARDEN_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(ARDEN_TEST_DATA ${CMAKE_SOURCE_DIR}/tests/data)

# arden_library(NAME SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One static library per subsystem; headers are included as "<subsystem>/<file>.h" from src/.
function(arden_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# arden_test(NAME SOURCES ... DEPS ... [TIMEOUT seconds] [LABELS ...])
# One GoogleTest executable per subsystem; each test case becomes a CTest test.
function(arden_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    ARDEN_TEST_DATA="${ARDEN_TEST_DATA}"
    ARDEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ARDEN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
endfunction()

# arden_fuzz(NAME SOURCES ... DEPS ... [CORPUS dir] [SECONDS n])
# Built only with ARDEN_FUZZ; registered as a bounded CTest run labelled "fuzz".
function(arden_fuzz name)
  cmake_parse_arguments(A "" "CORPUS;SECONDS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARDEN_FUZZ)
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 20)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  set(seeds)
  if(A_CORPUS)
    set(seeds ${A_CORPUS})
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:${name}> -max_total_time=${A_SECONDS} -rss_limit_mb=2048
            -timeout=10 -print_final_stats=0 ${work} ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${A_SECONDS}0)
  file(MAKE_DIRECTORY ${work})
endfunction()
