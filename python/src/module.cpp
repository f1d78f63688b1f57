// The _ornik extension: the C++ library bound directly, with the GIL released
// while coding. ornik/__init__.py adds the Python-level parts (open, files,
// listing of paths and file objects).
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <xxhash.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ornik/frame.hpp"
#include "ornik/ornik.hpp"

namespace py = pybind11;

namespace {

// ---- Errors -------------------------------------------------------------------------

// An argument the library refuses, found before any coding: raised as
// OrnikParameterError (a ValueError) whatever its code. The code alone cannot
// tell: badOption is also what a damaged header gives.
struct ArgumentError : ornik::Error {
  explicit ArgumentError(const ornik::Error& e) : ornik::Error(e) {}
};

// The library's message for badParameter, naming the value.
[[noreturn]] void outOfRange(const std::string& what) {
  throw ArgumentError(
      ornik::Error(ornik::ErrorCode::badParameter,
                   std::string(ornik::errorMessage(ornik::ErrorCode::badParameter)) + ": " + what));
}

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

// The exceptions live in ornik/_errors.py, where they pickle (a Dask worker
// sends its exceptions back); it makes ErrorCode from this module's names, so
// it is looked up at the first failure, not when this module loads. Never
// freed: it outlives the module.
py::object& errorFactory() {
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
// Types are Python's to check (TypeError); ranges are the library's, and a
// value no C type of the library can hold is out of its range.

std::string typeName(py::handle value) { return py::str(py::type::of(value).attr("__name__")); }

std::string codecNames() {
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

bool isInt(py::handle value) { return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()); }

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

// A size that may be None (0), as an exact unsigned value of at most `max`.
std::uint64_t sizeArg(py::handle value, const char* name, std::uint64_t max = UINT64_MAX) {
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

// memory_option, or `level`, its old name.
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
void checkFrameOptions(ornik::FrameOptions options, bool compressing) {
  options.memoryLimit = ornik::noMemoryLimit;
  checkArguments([&] { ornik::planFrameThreads(options, ornik::unknownSize, compressing); });
}

ornik::FrameOptions compressOptions(py::handle codec, py::handle memoryOption, py::handle threads,
                                    py::handle blockSize, py::handle memoryLimit,
                                    py::handle level) {
  ornik::FrameOptions options;
  options.codec = codecArg(codec);
  options.memoryOption = memoryOptionArg(memoryOption, level);
  options.threads = intArg(threads, "threads");
  options.blockSize = static_cast<std::uint32_t>(sizeArg(blockSize, "block_size", UINT32_MAX));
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

// ---- Buffers ------------------------------------------------------------------------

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

py::bytes toBytes(std::span<const std::uint8_t> data) {
  return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

// A bytes object of `size` bytes to be filled in place.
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

// ---- One-shot calls -----------------------------------------------------------------

py::bytes compress(py::object data, py::object codec, py::object memoryOption, py::object threads,
                   py::object blockSize, py::object memoryLimit, py::object level) {
  const ornik::FrameOptions options =
      compressOptions(codec, memoryOption, threads, blockSize, memoryLimit, level);
  Input in(data);
  std::vector<std::uint8_t> out;
  {
    py::gil_scoped_release unlocked;
    out = ornik::compressFrame(in.bytes(), options);
  }
  return toBytes(out);
}

py::bytes decompress(py::object data, py::object threads, py::object memoryLimit) {
  const ornik::FrameOptions options = restoreOptions(threads, memoryLimit);
  Input in(data);
  // The footers give the restored size: restore straight into the result.
  // A size out of proportion to the input (footers can be forged) takes the
  // growing path instead, as does a listing that fails, whose error the
  // forward reading then names exactly.
  ornik::Status listed;
  std::uint64_t total = 0;
  {
    py::gil_scoped_release unlocked;
    for (const ornik::FrameInfo& frame : ornik::listFrames(in.bytes(), listed)) {
      total += frame.contentSize;
    }
  }
  const std::uint64_t plausible =
      std::max<std::uint64_t>(std::uint64_t{64} << 20, std::uint64_t{16} * in.bytes().size());
  if (listed.ok() && total <= plausible) {
    py::bytes out = uninitializedBytes(static_cast<std::size_t>(total));
    std::size_t written;
    {
      py::gil_scoped_release unlocked;
      written = ornik::decompressFrames(in.bytes(), writable(out), options);
    }
    if (written == total) return out;
    return toBytes(writable(out).first(written));
  }
  std::vector<std::uint8_t> out;
  {
    py::gil_scoped_release unlocked;
    out = ornik::decompressFrames(in.bytes(), options);
  }
  return toBytes(out);
}

py::bytes compressPlain(py::object data, py::object codec, py::object memoryOption,
                        py::object threads, py::object level) {
  const ornik::Variant variant = codecArg(codec);
  ornik::Options options;
  options.memoryOption = memoryOptionArg(memoryOption, level);
  options.threads = intArg(threads, "threads");
  checkArguments([&] { ornik::modelBytes(variant, options.memoryOption); });
  Input in(data);
  std::vector<std::uint8_t> out;
  {
    py::gil_scoped_release unlocked;
    out = ornik::compress(variant, in.bytes(), options);
  }
  return toBytes(out);
}

py::bytes decompressPlain(py::object data, py::object codec, py::object memoryLimit) {
  const ornik::Variant variant = codecArg(codec);
  ornik::Options options;
  options.memoryLimit = sizeArg(memoryLimit, "memory_limit");
  Input in(data);
  std::vector<std::uint8_t> out;
  {
    py::gil_scoped_release unlocked;
    out = ornik::decompress(variant, in.bytes(), options);
  }
  return toBytes(out);
}

py::bytes skippableFrame(py::object type, py::object payload) {
  const int value = intArg(type, "type");
  Input in(payload);
  std::vector<std::uint8_t> frame;
  checkArguments([&] { frame = ornik::skippableFrame(value, in.bytes()); });
  return toBytes(frame);
}

std::vector<ornik::FrameInfo> listBuffer(py::object data) {
  Input in(data);
  py::gil_scoped_release unlocked;
  return ornik::listFrames(in.bytes());
}

std::vector<ornik::FrameInfo> listDescriptor(int fd) {
  py::gil_scoped_release unlocked;
  return ornik::listFrames(fd);
}

// ---- Incremental objects ------------------------------------------------------------
// Each holds a lock taken with the GIL released, so that two Python threads
// sharing one object take turns instead of corrupting it.

// XXH64 with seed 0, the check frames carry for their content: so that
// Python can compare a file with what a frame's footer claims.
class Xxh64 {
 public:
  Xxh64() : state_(XXH64_createState()) {
    if (state_ == nullptr) throw std::bad_alloc();
    XXH64_reset(state_, 0);
  }
  ~Xxh64() { XXH64_freeState(state_); }
  Xxh64(const Xxh64&) = delete;
  Xxh64& operator=(const Xxh64&) = delete;

  void update(const py::object& data) {
    Input in(data);
    py::gil_scoped_release unlocked;
    XXH64_update(state_, in.bytes().data(), in.bytes().size());
  }
  std::uint64_t digest() const { return XXH64_digest(state_); }

 private:
  XXH64_state_t* state_;
};

class Compressor {
 public:
  Compressor(py::object codec, py::object memoryOption, py::object threads, py::object blockSize,
             py::object memoryLimit, py::object level)
      : codec_(compressOptions(codec, memoryOption, threads, blockSize, memoryLimit, level)) {
    // What the options bring about (a memory limit too low) fails here, so
    // that open() refuses before it creates a file.
    py::gil_scoped_release unlocked;
    codec_.write({}, out_);
  }

  py::bytes compress(const py::object& data) {
    Input in(data);
    std::vector<std::uint8_t> out;
    bool flushed;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard lock(mutex_);
      flushed = flushed_;
      out.swap(out_);
      if (!flushed) codec_.write(in.bytes(), out);
    }
    if (flushed) throw py::value_error("Compressor has been flushed");
    return toBytes(out);
  }

  py::bytes flush() {
    std::vector<std::uint8_t> out;
    bool flushed;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard lock(mutex_);
      flushed = flushed_;
      flushed_ = true;
      out.swap(out_);
      if (!flushed) codec_.finish(out);
    }
    if (flushed) throw py::value_error("Repeated call to flush()");
    return toBytes(out);
  }

 private:
  ornik::FrameCompressor codec_;
  std::mutex mutex_;
  std::vector<std::uint8_t> out_;  // made by the constructor, not yet returned
  bool flushed_ = false;
};

// One frame (skippable frames before it are skipped); what follows it is
// unused_data. Input beyond what max_length lets through waits in `input_`.
class Decompressor {
 public:
  Decompressor(py::object threads, py::object memoryLimit)
      : codec_(restoreOptions(threads, memoryLimit), true) {}

  py::bytes decompress(const py::object& data, Py_ssize_t maxLength) {
    Input in(data);
    std::vector<std::uint8_t> out;
    bool atEnd;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard lock(mutex_);
      atEnd = eof_;
      if (!atEnd) out = step(in.bytes(), maxLength);
    }
    if (atEnd) {
      PyErr_SetString(PyExc_EOFError, "Already at end of stream");
      throw py::error_already_set();
    }
    return toBytes(out);
  }

  // The lock may be held by a call that is coding: wait for it without the GIL.
  bool eof() {
    py::gil_scoped_release unlocked;
    std::lock_guard lock(mutex_);
    return eof_;
  }
  bool needsInput() {
    py::gil_scoped_release unlocked;
    std::lock_guard lock(mutex_);
    return !eof_ && output_.size() == outputAt_ && input_.empty();
  }
  py::bytes unusedData() {
    std::vector<std::uint8_t> unused;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard lock(mutex_);
      unused = unused_;
    }
    return toBytes(unused);
  }

 private:
  std::vector<std::uint8_t> step(std::span<const std::uint8_t> data, Py_ssize_t maxLength) {
    // Earlier input comes first; copy only when some is waiting.
    std::vector<std::uint8_t> joined;
    std::span<const std::uint8_t> in = data;
    if (!input_.empty()) {
      joined = std::move(input_);
      input_.clear();
      joined.insert(joined.end(), data.begin(), data.end());
      in = joined;
    }
    const bool limited = maxLength >= 0;
    const auto wanted = static_cast<std::size_t>(maxLength);
    // With a limit, feed in pieces and stop once enough output waits.
    const std::size_t piece = limited ? std::size_t{1} << 16 : in.size();
    // No data with nothing waiting says the input has ended: a decoder that
    // has read whole skippable frames only ends there (else it could never).
    if (in.empty() && output_.size() == outputAt_ && !finished_ && codec_.atFrameBoundary()) {
      codec_.finish(output_);
      finished_ = codec_.done();
    }
    std::size_t at = 0;
    while (at < in.size() && !finished_ && (!limited || output_.size() - outputAt_ < wanted)) {
      const std::size_t n = std::min(piece, in.size() - at);
      if (outputAt_ == output_.size()) {
        output_.clear();
        outputAt_ = 0;
      }
      at += codec_.write(in.subspan(at, n), output_);
      finished_ = codec_.done();
    }
    if (finished_) {
      unused_.insert(unused_.end(), in.begin() + static_cast<std::ptrdiff_t>(at), in.end());
    } else if (at < in.size()) {
      input_.assign(in.begin() + static_cast<std::ptrdiff_t>(at), in.end());
    }
    const std::size_t ready = output_.size() - outputAt_;
    const std::size_t n = limited ? std::min(ready, wanted) : ready;
    const auto from = output_.begin() + static_cast<std::ptrdiff_t>(outputAt_);
    std::vector<std::uint8_t> out(from, from + static_cast<std::ptrdiff_t>(n));
    outputAt_ += n;
    if (outputAt_ == output_.size()) {
      output_.clear();
      outputAt_ = 0;
    }
    eof_ = finished_ && output_.empty();
    return out;
  }

  ornik::FrameDecompressor codec_;
  std::mutex mutex_;
  std::vector<std::uint8_t> output_;  // restored, not yet returned, from outputAt_
  std::size_t outputAt_ = 0;
  std::vector<std::uint8_t> input_;  // taken, not yet fed
  std::vector<std::uint8_t> unused_;
  bool finished_ = false;  // the frame is restored and checked
  bool eof_ = false;       // ...and all of it returned
};

// Every frame of a file, piece by piece; the file class reads with it.
class FrameStream {
 public:
  FrameStream(py::object threads, py::object memoryLimit)
      : codec_(restoreOptions(threads, memoryLimit), false) {}

  py::bytes decompress(const py::object& data) {
    Input in(data);
    std::vector<std::uint8_t> out;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard lock(mutex_);
      codec_.write(in.bytes(), out);
    }
    return toBytes(out);
  }

  py::bytes finish() {
    std::vector<std::uint8_t> out;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard lock(mutex_);
      codec_.finish(out);
    }
    return toBytes(out);
  }

 private:
  ornik::FrameDecompressor codec_;
  std::mutex mutex_;
};

// ---- Listing ------------------------------------------------------------------------

std::string frameRepr(const ornik::FrameInfo& f) {
  if (f.skippable) {
    return "FrameInfo(skippable=True, type=" + std::to_string(f.type) +
           ", position=" + std::to_string(f.position) +
           ", frame_size=" + std::to_string(f.frameSize) + ")";
  }
  return "FrameInfo(codec='" + std::string(codecName(f.codec)) +
         "', memory_option=" + std::to_string(f.memoryOption) +
         ", block_size=" + std::to_string(f.blockSize) +
         ", position=" + std::to_string(f.position) +
         ", frame_size=" + std::to_string(f.frameSize) +
         ", content_size=" + std::to_string(f.contentSize) +
         ", block_count=" + std::to_string(f.blockCount) + ")";
}

void bindListing(py::module_& m) {
  py::class_<ornik::BlockInfo>(m, "BlockInfo", "One block of a data frame, as its index gives it.")
      .def_readonly("compressed_size", &ornik::BlockInfo::compressedSize,
                    "Bytes of the block's plain stream.")
      .def_readonly("size", &ornik::BlockInfo::size, "Content bytes of the block.")
      .def_readonly("offset", &ornik::BlockInfo::offset,
                    "Offset of the block's first byte in the frame's content.")
      .def_readonly("position", &ornik::BlockInfo::position,
                    "Offset of the block's header in the listed input.")
      .def("__repr__",
           [](const ornik::BlockInfo& b) {
             return "BlockInfo(compressed_size=" + std::to_string(b.compressedSize) +
                    ", size=" + std::to_string(b.size) + ", offset=" + std::to_string(b.offset) +
                    ", position=" + std::to_string(b.position) + ")";
           })
      .def(py::pickle(
          [](const ornik::BlockInfo& b) {
            return py::make_tuple(b.compressedSize, b.size, b.offset, b.position);
          },
          [](const py::tuple& t) {
            return ornik::BlockInfo{t[0].cast<std::uint32_t>(), t[1].cast<std::uint32_t>(),
                                    t[2].cast<std::uint64_t>(), t[3].cast<std::uint64_t>()};
          }));

  py::class_<ornik::FrameInfo>(m, "FrameInfo",
                               "One frame of a file, read from its footer and index without "
                               "decoding. For a skippable frame only skippable, type, position "
                               "and frame_size have meaning.")
      .def_readonly("skippable", &ornik::FrameInfo::skippable,
                    "True for a skippable (metadata) frame.")
      .def_readonly("type", &ornik::FrameInfo::type, "A skippable frame's type byte.")
      .def_property_readonly(
          "codec", [](const ornik::FrameInfo& f) { return codecName(f.codec); },
          "The name of the codec that wrote the frame (one of CODECS).")
      .def_readonly("memory_option", &ornik::FrameInfo::memoryOption, "The memory option, 0 to 9.")
      .def_readonly("level", &ornik::FrameInfo::memoryOption, "The old name of memory_option.")
      .def_readonly("block_size", &ornik::FrameInfo::blockSize, "Most content bytes per block.")
      .def_readonly("position", &ornik::FrameInfo::position,
                    "Offset of the frame's first byte in the listed input.")
      .def_readonly("frame_size", &ornik::FrameInfo::frameSize, "Bytes of the whole frame.")
      .def_readonly("content_size", &ornik::FrameInfo::contentSize,
                    "Bytes of content the frame restores to.")
      .def_readonly("content_checksum", &ornik::FrameInfo::contentChecksum,
                    "XXH64 (seed 0) of the frame's content, as an int.")
      .def_readonly("block_count", &ornik::FrameInfo::blockCount, "Number of blocks.")
      .def_readonly("blocks", &ornik::FrameInfo::blocks, "The blocks, a list of BlockInfo.")
      .def("__repr__", &frameRepr)
      .def(py::pickle(
          [](const ornik::FrameInfo& f) {
            // The codec by name: names are what the bindings show, and stay.
            return py::make_tuple(f.skippable, f.type, codecName(f.codec), f.memoryOption,
                                  f.blockSize, f.position, f.frameSize, f.contentSize,
                                  f.contentChecksum, f.blockCount, f.blocks);
          },
          [](const py::tuple& t) {
            ornik::FrameInfo f;
            f.skippable = t[0].cast<bool>();
            f.type = t[1].cast<int>();
            f.codec = codecArg(t[2]);
            f.memoryOption = t[3].cast<int>();
            f.blockSize = t[4].cast<std::uint32_t>();
            f.position = t[5].cast<std::uint64_t>();
            f.frameSize = t[6].cast<std::uint64_t>();
            f.contentSize = t[7].cast<std::uint64_t>();
            f.contentChecksum = t[8].cast<std::uint64_t>();
            f.blockCount = t[9].cast<std::uint64_t>();
            f.blocks = t[10].cast<std::vector<ornik::BlockInfo>>();
            return f;
          }));
}

}  // namespace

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
  m.attr("DEFAULT_RESTORE_LIMIT") = ornik::defaultRestoreLimit;
  m.attr("NO_MEMORY_LIMIT") = ornik::noMemoryLimit;

  // Every call takes its data first and the rest by keyword, in this order.
  const auto none = py::none();
  const char* defaultCodec = codecName(ornik::FrameOptions{}.codec);
  m.def("compress", &compress, py::arg("data"), py::kw_only(), py::arg("codec") = defaultCodec,
        py::arg("memory_option") = none, py::arg("threads") = 0, py::arg("block_size") = none,
        py::arg("memory_limit") = none, py::arg("level") = none,
        R"(Compress data into one frame and return it as bytes.

data: any contiguous buffer (bytes, bytearray, memoryview, array, ...).
codec: one of CODECS, by default the first; the frame records it.
memory_option: 0..9, default 5; the model takes 3 * 2**memory_option MiB
    and about 6.3 MiB more per thread, and restoring needs the same.
    level is its old name.
threads: 0 (default) chooses from the cores and memory there are;
    otherwise exactly this many (1..256). The bytes do not depend on it.
block_size: content bytes per block (1 MiB .. 2147483646); None or 0 for
    the default (64 MiB). Blocks are coded and restored in parallel.
memory_limit: a hard cap in bytes on the memory of the run: fewer
    threads first, then OrnikError (memoryLimit). None or 0: none.

A value out of range raises OrnikParameterError (a ValueError); a value of
the wrong type TypeError. The GIL is released while coding.)");
  m.def("decompress", &decompress, py::arg("data"), py::kw_only(), py::arg("threads") = 0,
        py::arg("memory_limit") = none,
        R"(Restore every frame of data and return the concatenated content.

Skippable frames are skipped. Raises OrnikError on damaged, truncated or
foreign data, and on bytes after the last frame.
threads: 0 chooses; otherwise exactly this many (1..256).
memory_limit: a hard cap in bytes on the memory of the run. None or 0:
    the default, the larger of DEFAULT_RESTORE_LIMIT (1 GiB) and a quarter
    of the memory there is; NO_MEMORY_LIMIT: none.
Bad arguments raise as for compress().)");
  m.def("compress_plain", &compressPlain, py::arg("data"), py::kw_only(), py::arg("codec"),
        py::arg("memory_option") = none, py::arg("threads") = 0, py::arg("level") = none,
        R"(Compress data into one plain stream (no frame) and return it.

A plain stream has no checksum, does not name its codec and holds at most
2147483646 bytes; restore it with decompress_plain and the same codec.
codec: one of CODECS (required).
memory_option: 0..9, default 5 (level is its old name).
threads: 0 chooses, 1 codes on this thread, 2 lets the model run ahead on
    a second one; the output is the same.
Bad arguments raise as for compress().)");
  m.def("decompress_plain", &decompressPlain, py::arg("data"), py::kw_only(), py::arg("codec"),
        py::arg("memory_limit") = none,
        R"(Restore one plain stream written by the codec named.

The codec cannot be told from the stream: the wrong one restores wrong
bytes without an error. Raises OrnikError on a bad header, a truncated
body or trailing bytes.
memory_limit: refuse (OrnikError, memoryLimit) a stream whose model needs
    more bytes than this. None or 0: the default, as for decompress();
    NO_MEMORY_LIMIT: none.)");
  m.def("skippable_frame", &skippableFrame, py::arg("type"), py::arg("payload"),
        R"(Return a skippable frame carrying payload; readers skip it.

type: 0x80..0xFF (the rest is reserved; else OrnikParameterError). Write it
after a data frame, not first.)");
  m.def("_list_buffer", &listBuffer, py::arg("data"));
  m.def("_list_descriptor", &listDescriptor, py::arg("fd"));

  py::class_<Xxh64>(m, "Xxh64", "XXH64 with seed 0 of the bytes given to update().")
      .def(py::init<>())
      .def("update", &Xxh64::update, py::arg("data"))
      .def("digest", &Xxh64::digest, "The check of the bytes so far, as an int.");

  py::class_<Compressor>(m, "Compressor", R"(Compress data in pieces into one frame.

Compressor(*, codec, memory_option, threads, block_size, memory_limit)
takes the arguments of compress() and checks them at once. Output comes block by block: compress() often returns b''. Call
flush() once at the end for the rest of the frame.)")
      .def(py::init<py::object, py::object, py::object, py::object, py::object, py::object>(),
           py::kw_only(), py::arg("codec") = defaultCodec, py::arg("memory_option") = none,
           py::arg("threads") = 0, py::arg("block_size") = none, py::arg("memory_limit") = none,
           py::arg("level") = none)
      .def("compress", &Compressor::compress, py::arg("data"),
           "Take the next piece of data; return the frame bytes ready so far.")
      .def("flush", &Compressor::flush,
           "Finish the frame and return its remaining bytes. The compressor cannot be used "
           "afterwards.");

  py::class_<Decompressor>(m, "Decompressor", R"(Restore one frame given in pieces.

Decompressor(*, threads=0, memory_limit=None) takes the arguments of
decompress() and checks them at once. Skippable frames before the data
frame are skipped; bytes after the frame are kept in unused_data. For a
file of several frames, start a new Decompressor on unused_data, or use
decompress() or open(). A file may end with skippable frames: at the end of
the input, decompress(b'') lets a Decompressor that has read only those
finish (eof).)")
      .def(py::init<py::object, py::object>(), py::kw_only(), py::arg("threads") = 0,
           py::arg("memory_limit") = none)
      .def("decompress", &Decompressor::decompress, py::arg("data"), py::arg("max_length") = -1,
           R"(Take data and return the content restored so far.

A block's bytes come out once the whole block has arrived and passed its
check. With max_length >= 0, at most that many bytes are returned and the
rest waits for the next call (with b'' as data if needs_input is False).
b'' when needs_input is True says the input has ended: after whole
skippable frames only, that is the end (eof).
Raises EOFError once the frame has been returned in full.)")
      .def_property_readonly("eof", &Decompressor::eof,
                             "True once the frame is restored, checked and returned in full.")
      .def_property_readonly("needs_input", &Decompressor::needsInput,
                             "False while restored bytes or taken input wait for a call with "
                             "no new data.")
      .def_property_readonly("unused_data", &Decompressor::unusedData,
                             "Bytes found after the end of the frame.");

  py::class_<FrameStream>(m, "_FrameStream")
      .def(py::init<py::object, py::object>(), py::kw_only(), py::arg("threads") = 0,
           py::arg("memory_limit") = none)
      .def("decompress", &FrameStream::decompress, py::arg("data"))
      .def("finish", &FrameStream::finish);

  bindListing(m);
}
