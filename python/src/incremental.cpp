// The incremental objects: Compressor, Decompressor, the frame stream the
// file class reads with, and XXH64 for the content checks. Each holds a lock
// taken with the GIL released, so that two Python threads sharing one object
// take turns instead of corrupting it.
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "binding.hpp"

namespace ornik::python {
namespace {

// XXH64 with seed 0, the check frames carry for their content: so that
// Python can compare a file with what a frame's footer claims.
class Xxh64 {
 public:
  // The state is reset with seed 0 at once, so digest() before any update() gives XXH64 of no
  // bytes; a null state from the allocator is reported as std::bad_alloc.
  Xxh64() : state_(XXH64_createState()) {
    if (state_ == nullptr) throw std::bad_alloc();
    XXH64_reset(state_, 0);
  }
  ~Xxh64() { XXH64_freeState(state_); }
  // Copying is deleted so that each state is freed exactly once, by the one object that created
  // it.
  Xxh64(const Xxh64&) = delete;
  Xxh64& operator=(const Xxh64&) = delete;

  // The buffer is taken while the GIL is still held. Because `in` is declared before `unlocked`,
  // the GIL comes back before the buffer is released.
  void update(const py::object& data) {
    Input in(data);
    py::gil_scoped_release unlocked;
    XXH64_update(state_, in.bytes().data(), in.bytes().size());
  }
  // XXH64_digest leaves the state as it is, so update() may go on after a digest and later digests
  // cover all bytes so far.
  std::uint64_t digest() const { return XXH64_digest(state_); }

 private:
  XXH64_state_t* state_;
};

class Compressor {
 public:
  // defInit reads this name to find the class in ornik._ornik when a call fits no form of
  // __init__.
  static constexpr const char* pyName = "Compressor";

  // compressOptions checks every argument before codec_ is built, so a bad value raises before any
  // coding is done.
  Compressor(py::object memoryOption, py::object codec, py::object threads, py::object blockSize,
             py::object windowLog, py::object bentReferences, py::object codedSections,
             py::object stages, py::object memoryLimit, py::object level)
      : codec_(compressOptions(memoryOption, codec, threads, blockSize, windowLog, bentReferences,
                               codedSections, stages, memoryLimit, level)) {
    // What the options bring about (a memory limit too low) fails here, so
    // that open() refuses before it creates a file.
    py::gil_scoped_release unlocked;
    // Empty input goes through the coder once. Whatever bytes this writes wait in out_ and come
    // out at the front of the first compress() or flush().
    codec_.write({}, out_);
  }

  // The buffer is taken with the GIL held. The lock is taken only after the GIL is released, so a
  // thread waiting here never stops other Python threads.
  py::bytes compress(const py::object& data) {
    Input in(data);
    std::vector<std::uint8_t> out;
    bool flushed;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard lock(mutex_);
      flushed = flushed_;
      // Swapping empties out_, so the constructor's bytes are handed out once, ahead of this
      // call's output. After a flush, out_ is already empty.
      out.swap(out_);
      if (!flushed) codec_.write(in.bytes(), out);
    }
    // The flag was read under the lock, but the error is raised only after the lock is dropped and
    // the GIL is held again.
    if (flushed) throw py::value_error("Compressor has been flushed");
    return toBytes(out);
  }

  // flushed_ is set before finish() runs. If finish() throws, the compressor still counts as
  // flushed, and later calls raise ValueError.
  py::bytes flush() {
    std::vector<std::uint8_t> out;
    bool flushed;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard lock(mutex_);
      flushed = flushed_;
      flushed_ = true;
      out.swap(out_);
      // The rest of the frame follows any constructor bytes already swapped into `out`.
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
  // defInit looks this name up in the module to build the one-line TypeError.
  static constexpr const char* pyName = "Decompressor";

  // The second constructor argument is true here and false in _FrameStream, the class that reads
  // every frame of a file.
  Decompressor(py::object threads, py::object memoryLimit)
      : codec_(restoreOptions(threads, memoryLimit), true) {}

  // A negative maxLength means no limit, and maxLengthArg passes -1 by default.
  py::bytes decompress(const py::object& data, Py_ssize_t maxLength) {
    Input in(data);
    std::vector<std::uint8_t> out;
    bool atEnd;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard lock(mutex_);
      atEnd = eof_;
      // step() runs with the lock held and without the GIL. It reads and writes every buffer
      // below.
      if (!atEnd) out = step(in.bytes(), maxLength);
    }
    // EOFError is set directly on the Python error state, then carried out by error_already_set.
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
  // Example: 100 bytes are ready and a call with max_length=30 returns 30 of them. The other 70
  // wait, so needs_input is False until further calls return them.
  bool needsInput() {
    py::gil_scoped_release unlocked;
    std::lock_guard lock(mutex_);
    return !eof_ && output_.size() == outputAt_ && input_.empty();
  }
  // The bytes are copied under the lock and turned into bytes after the GIL is back. Data passed
  // in after the frame ends, before eof, is appended here too.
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
  // Order of work: join waiting input, finish on empty input at a boundary, feed in pieces, keep
  // leftovers, then hand out at most maxLength bytes.
  std::vector<std::uint8_t> step(std::span<const std::uint8_t> data, Py_ssize_t maxLength) {
    // Earlier input comes first; copy only when some is waiting.
    std::vector<std::uint8_t> joined;
    std::span<const std::uint8_t> in = data;
    // A moved-from vector is valid but unspecified, so clear() makes input_ empty for sure before
    // new leftovers are stored in it.
    if (!input_.empty()) {
      joined = std::move(input_);
      input_.clear();
      joined.insert(joined.end(), data.begin(), data.end());
      in = joined;
    }
    // `wanted` is used only when `limited` is true, so the cast of a negative maxLength never
    // takes part in a comparison.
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
    // With a limit, feeding stops once `wanted` bytes wait. Example: 200000 bytes with
    // max_length=10. If the first 65536-byte piece yields 10 bytes, the other 134464 wait in
    // input_.
    while (at < in.size() && !finished_ && (!limited || output_.size() - outputAt_ < wanted)) {
      const std::size_t n = std::min(piece, in.size() - at);
      // Dropping bytes already handed out keeps output_ from growing over the life of the object.
      if (outputAt_ == output_.size()) {
        output_.clear();
        outputAt_ = 0;
      }
      // write() returns how many bytes it took, so `at` moves only past consumed input. Once
      // done() holds, the rest becomes unused_data.
      at += codec_.write(in.subspan(at, n), output_);
      finished_ = codec_.done();
    }
    // The bytes left over go to unused_ after the frame's end, and otherwise to input_ for the
    // next call.
    if (finished_) {
      unused_.insert(unused_.end(), in.begin() + static_cast<std::ptrdiff_t>(at), in.end());
    } else if (at < in.size()) {
      input_.assign(in.begin() + static_cast<std::ptrdiff_t>(at), in.end());
    }
    const std::size_t ready = output_.size() - outputAt_;
    // Example: 100 bytes are ready and wanted is 30. The copy takes 30, and outputAt_ becomes 30.
    const std::size_t n = limited ? std::min(ready, wanted) : ready;
    const auto from = output_.begin() + static_cast<std::ptrdiff_t>(outputAt_);
    std::vector<std::uint8_t> out(from, from + static_cast<std::ptrdiff_t>(n));
    outputAt_ += n;
    if (outputAt_ == output_.size()) {
      output_.clear();
      outputAt_ = 0;
    }
    // eof is reached only when the frame is finished and every restored byte has been returned.
    eof_ = finished_ && output_.empty();
    return out;
  }

  ornik::FrameDecompressor codec_;
  std::mutex mutex_;
  // Bytes before outputAt_ are already returned; the rest wait for a later call.
  std::vector<std::uint8_t> output_;  // restored, not yet returned, from outputAt_
  std::size_t outputAt_ = 0;
  std::vector<std::uint8_t> input_;  // taken, not yet fed
  std::vector<std::uint8_t> unused_;
  // Once this is set, the loop in step() feeds nothing more.
  bool finished_ = false;  // the frame is restored and checked
  bool eof_ = false;       // ...and all of it returned
};

// Every frame of a file, piece by piece; the file class reads with it.
class FrameStream {
 public:
  // Unlike Decompressor, it keeps no unused data and no eof state. The file class drives it with
  // decompress() and, at the end, finish().
  FrameStream(py::object threads, py::object memoryLimit)
      : codec_(restoreOptions(threads, memoryLimit), false) {}

  // There is no max_length here: each call returns everything the coder has ready after taking all
  // of `data`.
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

  // Errors thrown by the coder's finish() are turned into Python exceptions by the module's
  // exception translator.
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

// bool is a subclass of int, so it is refused by name. Example: max_length=True raises "max_length
// must be an int, not bool".
Py_ssize_t maxLengthArg(py::handle value) {
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    throw py::type_error("max_length must be an int, not " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  }
  const Py_ssize_t length = PyLong_AsSsize_t(value.ptr());
  // -1 means "no limit" and is also the C API's error value, so PyErr_Occurred() tells them apart.
  // An int too large for Py_ssize_t raises OverflowError.
  if (length == -1 && PyErr_Occurred()) throw py::error_already_set();
  return length;
}

}  // namespace

void bindIncremental(py::module_& m) {
  const auto none = py::none();
  // The default codec name in quotes, as it appears in the text signatures below.
  const std::string codec = std::string("'") + defaultCodecName() + "'";

  // Bound with plain def, so a wrong call gets pybind11's own message, not the one-line form.
  py::class_<Xxh64>(m, "Xxh64", "XXH64 with seed 0 of the bytes given to update().")
      .def(py::init<>())
      .def("update", &Xxh64::update, py::arg("data"))
      .def("digest", &Xxh64::digest, "The check of the bytes so far, as an int.");

  py::class_<Compressor> compressor(m, "Compressor", R"(Compress data in pieces into one frame.

Compressor(memory_option=None, *, codec, threads, block_size, window_log,
bent_references, coded_sections, stages, memory_limit) takes the arguments of compress() and checks them at once.
Output comes block by block: compress() often returns b''. Call flush() once
at the end for the rest of the frame.)");
  // The ten py::object types match the constructor's parameters in order. Only memory_option may
  // be given by position.
  defInit(compressor,
          py::init<py::object, py::object, py::object, py::object, py::object, py::object,
                   py::object, py::object, py::object, py::object>(),
          py::arg("memory_option") = none, py::kw_only(), py::arg("codec") = defaultCodecName(),
          py::arg("threads") = 0, py::arg("block_size") = none, py::arg("window_log") = 0,
          py::arg("bent_references") = false, py::arg("coded_sections") = false,
          py::arg("stages") = none, py::arg("memory_limit") = none, py::arg("level") = none,
          withSignature("__init__",
                        "(self, /, memory_option=None, *, codec=" + codec +
                            ", threads=0, block_size=None, window_log=0, bent_references=False, "
                            "coded_sections=False, stages=None, memory_limit=None, level=None)",
                        "Check the arguments, as compress() takes them."));
  defMethod(compressor, "compress", &Compressor::compress, py::arg("data"),
            withSignature("compress", "(self, /, data)",
                          "Take the next piece of data; return the frame bytes ready so far."));
  defMethod(compressor, "flush", &Compressor::flush,
            withSignature("flush", "(self, /)",
                          "Finish the frame and return its remaining bytes. The compressor "
                          "cannot be used afterwards."));

  py::class_<Decompressor> decompressor(m, "Decompressor", R"(Restore one frame given in pieces.

Decompressor(*, threads=0, memory_limit=None) takes the arguments of
decompress() and checks them at once. Skippable frames before the data
frame are skipped; bytes after the frame are kept in unused_data. For a
file of several frames, start a new Decompressor on unused_data, or use
decompress() or open(). A file may end with skippable frames: at the end of
the input, decompress(b'') lets a Decompressor that has read only those
finish (eof).)");
  defInit(decompressor, py::init<py::object, py::object>(), py::kw_only(), py::arg("threads") = 0,
          py::arg("memory_limit") = none,
          withSignature("__init__", "(self, /, *, threads=0, memory_limit=None)",
                        "Check the arguments, as decompress() takes them."));
  // max_length is taken as a handle so that maxLengthArg gives its own TypeError. A typed
  // parameter would fall through to the catch-all form instead.
  defMethod(
      decompressor, "decompress",
      [](Decompressor& d, const py::object& data, py::handle maxLength) {
        return d.decompress(data, maxLengthArg(maxLength));
      },
      py::arg("data"), py::arg("max_length") = -1,
      withSignature("decompress", "(self, /, data, max_length=-1)",
                    R"(Take data and return the content restored so far.

A block's bytes come out once the whole block has arrived and passed its
check. With max_length >= 0, at most that many bytes are returned and the
rest waits for the next call (with b'' as data if needs_input is False).
b'' when needs_input is True says the input has ended: after whole
skippable frames only, that is the end (eof).
Raises EOFError once the frame has been returned in full.)"));
  // Each property takes the object's lock with the GIL released, so reading one waits for a call
  // that is still coding.
  decompressor
      .def_property_readonly("eof", &Decompressor::eof,
                             "True once the frame is restored, checked and returned in full.")
      .def_property_readonly("needs_input", &Decompressor::needsInput,
                             "False while restored bytes or taken input wait for a call with "
                             "no new data.")
      .def_property_readonly("unused_data", &Decompressor::unusedData,
                             "Bytes found after the end of the frame.");

  // A private class bound with plain def and no text signature, for the file class in the Python
  // package.
  py::class_<FrameStream>(m, "_FrameStream")
      .def(py::init<py::object, py::object>(), py::kw_only(), py::arg("threads") = 0,
           py::arg("memory_limit") = none)
      .def("decompress", &FrameStream::decompress, py::arg("data"))
      .def("finish", &FrameStream::finish);
}

}  // namespace ornik::python
