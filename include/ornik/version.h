/* The library's version, for C and C++ alike. The build reads the numbers
 * from this file. */
#ifndef ORNIK_VERSION_H
#define ORNIK_VERSION_H

#define ORNIK_VERSION_MAJOR 1
#define ORNIK_VERSION_MINOR 0
#define ORNIK_VERSION_PATCH 0
#define ORNIK_VERSION_STRING "1.0.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in the preprocessor. */
#define ORNIK_VERSION_NUMBER \
  (ORNIK_VERSION_MAJOR * 10000 + ORNIK_VERSION_MINOR * 100 + ORNIK_VERSION_PATCH)

#endif
