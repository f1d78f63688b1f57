// How the public calls turn failures into errors and statuses.
#pragma once

#include <new>
#include <type_traits>

#include "ornik/ornik.hpp"

namespace ornik {

// Runs f; an allocation that fails outside the model is out of memory too.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    throw Error(ErrorCode::outOfMemory);
  }
}

// The no-throw twins. A callback that throws something other than Error
// stops the run like a cancel.
template <typename F>
auto reporting(Status& status, F&& f) noexcept -> decltype(f()) {
  status = {};
  try {
    return guarded(f);
  } catch (const Error& e) {
    status = e.status();
  } catch (const std::bad_alloc&) {
    status = {ErrorCode::outOfMemory, 0};
  } catch (...) {
    status = {ErrorCode::cancelled, 0};
  }
  if constexpr (!std::is_void_v<decltype(f())>) return {};
}

}  // namespace ornik
