// The library's version: the macros live in the C header, shared with ornik.h.
#pragma once

#include "ornik/version.h"
