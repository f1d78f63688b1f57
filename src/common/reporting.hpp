// How the public calls turn failures into errors and statuses.
#pragma once

#include <exception>
#include <new>
#include <type_traits>

#include "common/byte_stream.hpp"
#include "ornik/ornik.hpp"

namespace ornik {

// Runs f so that only Error leaves it: an allocation that fails outside the
// model is out of memory too, and anything else can only come from a
// callback of the caller's (progress, output opener), which stops the run
// like a cancel and stays reachable through std::rethrow_if_nested.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Error&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw Error(ErrorCode::outOfMemory);
  } catch (...) {
    std::throw_with_nested(Error(ErrorCode::cancelled));
  }
}

// Runs a one-shot call so that its failure tells how far it got: the input
// taken, and what `sink` passed on once it has handed over what it held
// (none when `sink` is null: the caller gets no output after a failure).
template <typename Taken, typename F>
auto counted(OutputSink* sink, const Taken& taken, F&& f) -> decltype(f()) {
  try {
    return guarded(f);
  } catch (Error& e) {
    std::int64_t out = 0;
    if (sink != nullptr) {
      sink->flushAfterFailure();
      out = sink->delivered();
    }
    e.setBytes(static_cast<std::int64_t>(taken()), out);
    throw;
  }
}

// The no-throw twins.
template <typename F>
auto reporting(Status& status, F&& f) noexcept -> decltype(f()) {
  status = {};
  try {
    return guarded(f);
  } catch (const Error& e) {
    status = e.status();
  } catch (...) {
    // Only from building the error itself.
    status = {ErrorCode::outOfMemory, 0};
  }
  if constexpr (!std::is_void_v<decltype(f())>) return {};
}

}  // namespace ornik
