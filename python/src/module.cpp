// The _ornik extension: the C++ library bound directly, with the GIL released
// while coding. Its parts: arguments.cpp (errors, arguments, buffers),
// oneshot.cpp, incremental.cpp and listing.cpp.
#include "binding.hpp"

namespace py = pybind11;
using namespace ornik::python;

PYBIND11_MODULE(_ornik, m) {
  m.doc() = "The ornik library bound for Python; use the ornik package, not this module.";

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const ArgumentError& e) {
      raiseOrnikError(e, true);
    } catch (const ornik::Error& e) {
      raiseOrnikError(e, false);
    }
  });

  m.attr("__version__") = ornik::version();
  py::list errorNames;
  for (int code = 0; code < ornik::errorCount(); ++code) {
    errorNames.append(ornik::errorName(static_cast<ornik::ErrorCode>(code)));
  }
  m.attr("_error_codes") = py::tuple(errorNames);
  py::list codecNames;
  for (const ornik::CodecInfo& codec : ornik::codecs()) codecNames.append(codec.name);
  m.attr("CODECS") = py::tuple(codecNames);
  m.attr("MIN_BLOCK_SIZE") = ornik::minBlockSize;
  m.attr("MAX_BLOCK_SIZE") = ornik::maxBlockSize;
  m.attr("DEFAULT_BLOCK_SIZE") = ornik::defaultBlockSize;
  m.attr("MIN_WINDOW_LOG") = ornik::minWindowLog;
  m.attr("MAX_WINDOW_LOG") = ornik::maxWindowLog;
  m.attr("DEFAULT_WINDOW_LOG") = ornik::defaultWindowLog;
  m.attr("STAGES") = py::make_tuple("x86", "deflate");
  m.attr("DEFAULT_RESTORE_LIMIT") = ornik::defaultRestoreLimit;
  m.attr("NO_MEMORY_LIMIT") = ornik::noMemoryLimit;

  // Every call takes its data first, then the memory option where it has one,
  // and the rest by keyword. pybind11 writes no signatures of its own: each docstring starts with
  // its text signature, which inspect reads, and a wrong call says why in one line.
  py::options options;
  options.disable_function_signatures();
  bindOneShot(m);
  bindIncremental(m);
  bindListing(m);
}
