// Marks the functions and classes of the public API; everything else in the
// library stays hidden when it is built as a shared object.
#pragma once

#if defined(_WIN32)
#if defined(ORNIK_BUILDING_SHARED)
#define ORNIK_API __declspec(dllexport)
#else
#define ORNIK_API
#endif
#else
#define ORNIK_API __attribute__((visibility("default")))
#endif
