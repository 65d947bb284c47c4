#pragma once

// Places a file's bytes into the object's read-only data at build time: ARDEN_EMBED(sym, path)
// defines sym (the first byte) and sym_end (one past the last, followed by a NUL). The build
// passes the path and makes the object depend on the file.
#define ARDEN_EMBED(sym, path)                                                             \
  __asm__(".pushsection .rodata\n.global " #sym "\n.balign 16\n" #sym ":\n.incbin \"" path \
          "\"\n.global " #sym "_end\n" #sym                                                \
          "_end:\n"                                                                        \
          ".byte 0\n.popsection\n");                                                       \
  extern "C" const char sym[];                                                             \
  extern "C" const char sym##_end[];
