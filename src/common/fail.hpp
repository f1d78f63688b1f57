// Throwing an error whose message says what exactly was wrong.
#pragma once

#include <string>

#include "ornik/ornik.hpp"

namespace ornik {

// An error with the code's message and a detail after it.
[[noreturn]] void fail(ErrorCode code, const std::string& detail);

}  // namespace ornik
