// What the parts of the _ornik extension share: errors, arguments, buffers, and
// the forms every public function takes. ornik/__init__.py adds the
// Python-level parts (open, files, listing of paths and file objects).
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "ornik/frame.hpp"
#include "ornik/ornik.hpp"

namespace ornik::python {

namespace py = pybind11;

// ---- Errors (arguments.cpp) ---------------------------------------------------------

// An argument the library refuses, found before any coding: raised as
// OrnikParameterError (a ValueError) whatever its code. The code alone cannot
// tell: badOption is also what a damaged header gives.
struct ArgumentError : ornik::Error {
  explicit ArgumentError(const ornik::Error& e) : ornik::Error(e) {}
};

// The library's message for badParameter, naming the value.
[[noreturn]] void outOfRange(const std::string& what);

// Runs the library's own checks of arguments, which throw what the calls
// would.
template <typename F>
void checkArguments(F&& check) {
  try {
    check();
  } catch (const ornik::Error& e) {
    throw ArgumentError(e);
  }
}

// Sets the Python exception for a failure of the library.
void raiseOrnikError(const ornik::Error& e, bool argument);

// ---- Arguments (arguments.cpp) ------------------------------------------------------
// Types are Python's to check (TypeError); ranges are the library's, and a
// value no C type of the library can hold is out of its range.

ornik::Variant codecArg(py::handle value);
const char* codecName(ornik::Variant variant);
const char* defaultCodecName();
int intArg(py::handle value, const char* name);
// A size that may be None (0), as an exact unsigned value of at most `max`.
std::uint64_t sizeArg(py::handle value, const char* name, std::uint64_t max = UINT64_MAX);
// memory_option, or `level`, its old name.
int memoryOptionArg(py::handle memoryOption, py::handle level);
ornik::FrameOptions compressOptions(py::handle memoryOption, py::handle codec, py::handle threads,
                                    py::handle blockSize, py::handle windowLog,
                                    py::handle bentReferences, py::handle codedSections,
                                    py::handle stages, py::handle memoryLimit, py::handle level);
// The names of the stages in a set of FrameOptions::stages bits, as STAGES has them.
py::tuple stageNameTuple(unsigned stages);
ornik::FrameOptions restoreOptions(py::handle threads, py::handle memoryLimit);

// ---- Forms of a call ----------------------------------------------------------------
// A docstring that starts with its text signature ("name(a, b=0, *, c=None)"
// and a "--" line), so that inspect.signature() reads the function as Python
// reads a built-in's. The module turns pybind11's own signatures off.
// Kept for the life of the process, as pybind11 wants a C string.
const char* withSignature(const std::string& name, const std::string& signature,
                          const std::string& text);

// For a call that matched none of a function's forms: raises the TypeError, in
// one line, that Python gives for a function of its text signature
// ("compress(): missing a required argument: 'data'"), where pybind11 would
// list every form. `function` is what inspect.signature() reads; `self`, if
// not None, is bound first.
[[noreturn]] void wrongCall(py::handle function, const char* name, py::handle self,
                            const py::args& args, const py::kwargs& kwargs);

// Defines a function of the module, with a last form that takes anything and
// says why the call fitted none.
template <typename F, typename... Extra>
void defFunction(py::module_& m, const char* name, F&& f, const Extra&... extra) {
  m.def(name, std::forward<F>(f), extra...);
  m.def(name, [name](const py::args& args, const py::kwargs& kwargs) {
    wrongCall(py::module_::import("ornik._ornik").attr(name), name, py::none(), args, kwargs);
  });
}

// The same for a method of a class.
template <typename Class, typename F, typename... Extra>
void defMethod(Class& cls, const char* name, F&& f, const Extra&... extra) {
  cls.def(name, std::forward<F>(f), extra...);
  cls.def(name, [name](py::handle self, const py::args& args, const py::kwargs& kwargs) {
    wrongCall(self.attr(name), name, py::none(), args, kwargs);
  });
}

// The same for a constructor: `Init` is py::init<...>().
template <typename Class, typename Init, typename... Extra>
void defInit(Class& cls, Init&& init, const Extra&... extra) {
  cls.def(std::forward<Init>(init), extra...);
  using Type = typename Class::type;
  cls.def(py::init([](const py::args& args, const py::kwargs& kwargs) -> Type* {
    const py::object type = py::module_::import("ornik._ornik").attr(Class::type::pyName);
    wrongCall(type.attr("__init__"), Class::type::pyName, type, args, kwargs);
  }));
}

// ---- Buffers (arguments.cpp) --------------------------------------------------------

// The caller's bytes, held (and the exporter locked against resizing) for
// the call; contiguous only, as the coder reads them in place.
class Input {
 public:
  explicit Input(py::handle object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      py::error_already_set e;
      // NumPy refuses a strided view with ValueError; it is the buffer's fault.
      if (e.matches(PyExc_ValueError)) throw py::buffer_error(py::str(e.value()));
      throw e;
    }
  }
  ~Input() { PyBuffer_Release(&view_); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_;
};

py::bytes toBytes(std::span<const std::uint8_t> data);
// A bytes object of `size` bytes to be filled in place.
py::bytes uninitializedBytes(std::size_t size);
std::span<std::uint8_t> writable(py::bytes& out);

// ---- The parts of the module --------------------------------------------------------

void bindOneShot(py::module_& m);      // oneshot.cpp
void bindIncremental(py::module_& m);  // incremental.cpp
void bindListing(py::module_& m);      // listing.cpp

}  // namespace ornik::python
