// Error codes, their messages and names, from the one table; and the version.
#include <cstring>
#include <string>

#include "common/error_table.hpp"
#include "common/fail.hpp"
#include "ornik/ornik.hpp"

namespace ornik {

// The public enum has the table's values, in its order, and nothing more.
#define ORNIK_CHECK_CODE(name, cName, number, message) \
  static_assert(static_cast<int>(ErrorCode::name) == (number), #name);
ORNIK_ERROR_TABLE(ORNIK_CHECK_CODE)
#undef ORNIK_CHECK_CODE

namespace {

struct ErrorRow {
  const char* name;
  const char* message;
};

constexpr ErrorRow errorRows[] = {
#define ORNIK_ROW(name, cName, number, message) {#name, message},
    ORNIK_ERROR_TABLE(ORNIK_ROW)
#undef ORNIK_ROW
};

#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
// Fails to build when the enum has a code the table lacks.
constexpr bool inTable(ErrorCode code) {
  switch (code) {
#define ORNIK_CASE(name, cName, number, message) \
  case ErrorCode::name:                          \
    return true;
    ORNIK_ERROR_TABLE(ORNIK_CASE)
#undef ORNIK_CASE
  }
  return false;
}
#pragma GCC diagnostic pop
static_assert(inTable(ErrorCode::ok));

const ErrorRow* row(ErrorCode code) {
  const auto i = static_cast<std::size_t>(code);
  return i < std::size(errorRows) ? &errorRows[i] : nullptr;
}

// Read and write failures name the system's reason when there is one.
std::string describe(ErrorCode code, int systemError) {
  std::string text = errorMessage(code);
  if ((code == ErrorCode::readFailed || code == ErrorCode::writeFailed) && systemError != 0) {
    text += ": ";
    text += std::strerror(systemError);
  }
  return text;
}

}  // namespace

const char* version() noexcept { return ORNIK_VERSION_STRING; }
int versionNumber() noexcept { return ORNIK_VERSION_NUMBER; }

const char* errorMessage(ErrorCode code) noexcept {
  const ErrorRow* r = row(code);
  return r != nullptr ? r->message : "unknown error";
}

const char* errorName(ErrorCode code) noexcept {
  const ErrorRow* r = row(code);
  return r != nullptr ? r->name : "unknown";
}

int errorCount() noexcept { return static_cast<int>(std::size(errorRows)); }

Error::Error(ErrorCode code, int systemError)
    : std::runtime_error(describe(code, systemError)), code_(code), systemError_(systemError) {}
Error::Error(ErrorCode code, const std::string& what, int systemError)
    : std::runtime_error(what), code_(code), systemError_(systemError) {}

void fail(ErrorCode code, const std::string& detail) {
  throw Error(code, std::string(errorMessage(code)) + ": " + detail);
}

}  // namespace ornik
