/* The library's version, for C and C++ alike. These three numbers are the
 * only place it is written: the build, ornik.pc, the CMake package and the
 * Python package read them from here. NEWS tells what each version reads and
 * writes. */
#ifndef ORNIK_VERSION_H
#define ORNIK_VERSION_H

#define ORNIK_VERSION_MAJOR 1
#define ORNIK_VERSION_MINOR 1
#define ORNIK_VERSION_PATCH 0
/* "MAJOR.MINOR.PATCH", spelled from the numbers above. */
#define ORNIK_VERSION_STRING               \
  ORNIK_VERSION_TEXT_(ORNIK_VERSION_MAJOR) \
  "." ORNIK_VERSION_TEXT_(ORNIK_VERSION_MINOR) "." ORNIK_VERSION_TEXT_(ORNIK_VERSION_PATCH)
#define ORNIK_VERSION_TEXT_(n) ORNIK_VERSION_QUOTE_(n)
#define ORNIK_VERSION_QUOTE_(n) #n
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in the preprocessor. */
#define ORNIK_VERSION_NUMBER \
  (ORNIK_VERSION_MAJOR * 10000 + ORNIK_VERSION_MINOR * 100 + ORNIK_VERSION_PATCH)

#endif
