// Errors, arguments and buffers, as every part of the extension takes them.
#include <cstring>
#include <deque>
#include <string>

#include "binding.hpp"

namespace ornik::python {

// ---- Errors -------------------------------------------------------------------------

// The library's message for badParameter, naming the value.
[[noreturn]] void outOfRange(const std::string& what) {
  throw ArgumentError(
      ornik::Error(ornik::ErrorCode::badParameter,
                   std::string(ornik::errorMessage(ornik::ErrorCode::badParameter)) + ": " + what));
}

// The exceptions live in ornik/_errors.py, where they pickle (a Dask worker
// sends its exceptions back); it makes ErrorCode from this module's names, so
// it is looked up at the first failure, not when this module loads. Never
// freed: it outlives the module.
static py::object& errorFactory() {
  static py::object* factory =
      new py::object(py::module_::import("ornik._errors").attr("_library_error"));
  return *factory;
}

void raiseOrnikError(const ornik::Error& e, bool argument) {
  const char* what = e.what();
  auto message = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(what, static_cast<Py_ssize_t>(std::strlen(what)), "replace"));
  if (!message) throw py::error_already_set();
  py::object exc = errorFactory()(message, ornik::errorName(e.code()), e.systemError(), argument);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
}

// ---- Arguments ----------------------------------------------------------------------

static std::string typeName(py::handle value) {
  return py::str(py::type::of(value).attr("__name__"));
}

static std::string codecNames() {
  std::string names;
  for (const ornik::CodecInfo& codec : ornik::codecs()) {
    names += std::string(names.empty() ? "'" : ", '") + codec.name + "'";
  }
  return names;
}

ornik::Variant codecArg(py::handle value) {
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error("codec must be a str, not " + typeName(value));
  }
  const std::string name = value.cast<std::string>();
  const ornik::CodecInfo* codec = ornik::findCodec(name);
  if (codec == nullptr) outOfRange("codec '" + name + "' (the codecs are " + codecNames() + ")");
  return codec->variant;
}

const char* codecName(ornik::Variant variant) {
  const ornik::CodecInfo* codec = ornik::findCodec(variant);
  return codec != nullptr ? codec->name : "unknown";
}

const char* defaultCodecName() { return codecName(ornik::FrameOptions{}.codec); }

static bool isInt(py::handle value) {
  return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr());
}

int intArg(py::handle value, const char* name) {
  if (!isInt(value)) {
    throw py::type_error(std::string(name) + " must be an int, not " + typeName(value));
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || v < INT_MIN || v > INT_MAX) {
    outOfRange(std::string(name) + " " + std::string(py::str(value)));
  }
  return static_cast<int>(v);
}

std::uint64_t sizeArg(py::handle value, const char* name, std::uint64_t max) {
  if (value.is_none()) return 0;
  if (!isInt(value)) {
    throw py::type_error(std::string(name) + " must be an int or None, not " + typeName(value));
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(value.ptr());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    outOfRange(std::string(name) + " " + std::string(py::str(value)));
  }
  if (v > max) outOfRange(std::string(name) + " " + std::to_string(v));
  return v;
}

int memoryOptionArg(py::handle memoryOption, py::handle level) {
  if (!memoryOption.is_none() && !level.is_none()) {
    throw py::type_error("give memory_option or level (its old name), not both");
  }
  if (!level.is_none()) return intArg(level, "level");
  if (!memoryOption.is_none()) return intArg(memoryOption, "memory_option");
  return ornik::Options{}.memoryOption;
}

// Frame options, checked by the library as a run would check them (with no
// memory limit: a limit refuses a run, it is no fault of the arguments).
static void checkFrameOptions(ornik::FrameOptions options, bool compressing) {
  options.memoryLimit = ornik::noMemoryLimit;
  checkArguments([&] { ornik::planFrameThreads(options, ornik::unknownSize, compressing); });
}

// None or 0: no long-range references; else the window as log2 of bytes.
static int windowLogArg(py::handle value) {
  if (value.is_none()) return 0;
  const int log = intArg(value, "window_log");
  // As the library checks it, for a library that does not yet.
  if (log != 0 && (log < ornik::minWindowLog || log > ornik::maxWindowLog)) {
    outOfRange("window_log " + std::to_string(log));
  }
  return log;
}

// The stages by name: None or () for none, "all" for every one, or names
// from STAGES.
static unsigned stagesArg(py::handle value) {
  if (value.is_none()) return 0;
  if (py::isinstance<py::str>(value)) {
    const std::string name = value.cast<std::string>();
    if (name == "all") return ornik::allStages;
    if (name == "x86") return ornik::stageX86;
    if (name == "deflate") return ornik::stageDeflate;
    outOfRange("stage '" + name + "'");
  }
  if (!py::isinstance<py::iterable>(value)) {
    throw py::type_error("stages must be a str or an iterable of str");
  }
  unsigned stages = 0;
  for (py::handle item : value) {
    if (!py::isinstance<py::str>(item)) throw py::type_error("stages must name stages as str");
    stages |= stagesArg(item);
  }
  return stages;
}

ornik::FrameOptions compressOptions(py::handle memoryOption, py::handle codec, py::handle threads,
                                    py::handle blockSize, py::handle windowLog, py::handle stages,
                                    py::handle memoryLimit, py::handle level) {
  ornik::FrameOptions options;
  options.codec = codecArg(codec);
  options.memoryOption = memoryOptionArg(memoryOption, level);
  options.threads = intArg(threads, "threads");
  options.blockSize = static_cast<std::uint32_t>(sizeArg(blockSize, "block_size", UINT32_MAX));
  options.windowLog = windowLogArg(windowLog);
  options.stages = stagesArg(stages);
  options.memoryLimit = sizeArg(memoryLimit, "memory_limit");
  checkFrameOptions(options, true);
  return options;
}

ornik::FrameOptions restoreOptions(py::handle threads, py::handle memoryLimit) {
  ornik::FrameOptions options;
  options.threads = intArg(threads, "threads");
  options.memoryLimit = sizeArg(memoryLimit, "memory_limit");
  checkFrameOptions(options, false);
  return options;
}

// ---- Forms of a call -----------------------------------------------------------------

const char* withSignature(const std::string& name, const std::string& signature,
                          const std::string& text) {
  static auto* docs = new std::deque<std::string>;  // never freed: the module outlives it
  docs->push_back(name + signature + "\n--\n\n" + text);
  return docs->back().c_str();
}

void wrongCall(py::handle function, const char* name, py::handle self, const py::args& args,
               const py::kwargs& kwargs) {
  const py::object signature = py::module_::import("inspect").attr("signature")(function);
  py::list given;
  if (!self.is_none()) given.append(self);
  for (py::handle arg : args) given.append(arg);
  try {
    signature.attr("bind")(*given, **kwargs);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
    throw py::type_error(std::string(name) + "(): " + std::string(py::str(e.value())));
  }
  // Every name and count fits: a value the binding could not convert.
  throw py::type_error(std::string(name) + "(): an argument of the wrong type");
}

// ---- Buffers ------------------------------------------------------------------------

py::bytes toBytes(std::span<const std::uint8_t> data) {
  return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

py::bytes uninitializedBytes(std::size_t size) {
  auto out = py::reinterpret_steal<py::bytes>(
      PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  if (!out) throw py::error_already_set();
  return out;
}

std::span<std::uint8_t> writable(py::bytes& out) {
  return {reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(out.ptr())),
          static_cast<std::size_t>(PyBytes_GET_SIZE(out.ptr()))};
}

}  // namespace ornik::python
