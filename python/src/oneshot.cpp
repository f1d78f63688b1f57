// The one-shot calls: compress, decompress, their plain forms, skippable
// frames and the listing of a buffer or a descriptor.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "binding.hpp"

namespace ornik::python {
namespace {

// Every option is checked before the buffer is taken, so a bad option raises even when `data` is
// not a buffer.
py::bytes compress(py::object data, py::object memoryOption, py::object codec, py::object threads,
                   py::object blockSize, py::object windowLog, py::object bentReferences,
                   py::object codedSections, py::object stages, py::object memoryLimit,
                   py::object level) {
  const ornik::FrameOptions options =
      compressOptions(memoryOption, codec, threads, blockSize, windowLog, bentReferences,
                      codedSections, stages, memoryLimit, level);
  Input in(data);
  std::vector<std::uint8_t> out;
  {
    py::gil_scoped_release unlocked;
    // The frame is built into a vector and copied into bytes only after the GIL is held again.
    out = ornik::compressFrame(in.bytes(), options);
  }
  return toBytes(out);
}

// Restore options are checked before the buffer is taken, as in compress().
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
    // This form of listFrames reports failure through `listed`. On failure the code below takes
    // the growing path.
    for (const ornik::FrameInfo& frame : ornik::listFrames(in.bytes(), listed)) {
      total += frame.contentSize;
    }
  }
  // Example: a 1 MiB input allows up to 64 MiB of listed content; a 10 MiB input allows up to 160
  // MiB.
  const std::uint64_t plausible =
      std::max<std::uint64_t>(std::uint64_t{64} << 20, std::uint64_t{16} * in.bytes().size());
  if (listed.ok() && total <= plausible) {
    // The result is created at the listed size and written in place. A total of 0 gives an empty
    // bytes object.
    py::bytes out = uninitializedBytes(static_cast<std::size_t>(total));
    std::size_t written;
    {
      py::gil_scoped_release unlocked;
      written = ornik::decompressFrames(in.bytes(), writable(out), options);
    }
    // If fewer bytes were written than listed, only the written prefix is copied out.
    if (written == total) return out;
    return toBytes(writable(out).first(written));
  }
  // The growing path is taken when the listing failed or claimed too much.
  std::vector<std::uint8_t> out;
  {
    py::gil_scoped_release unlocked;
    out = ornik::decompressFrames(in.bytes(), options);
  }
  return toBytes(out);
}

// The codec is checked first, then the memory option, then threads. The result of modelBytes is
// ignored: it is called only for its checks.
py::bytes compressPlain(py::object data, py::object memoryOption, py::object codec,
                        py::object threads, py::object level) {
  const ornik::Variant variant = codecArg(codec);
  ornik::Options options;
  options.memoryOption = memoryOptionArg(memoryOption, level);
  options.threads = intArg(threads, "threads");
  // Inside checkArguments, an out-of-range memory option raises as OrnikParameterError before the
  // buffer is even taken.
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
  // None gives 0 here, which the docstring below treats as the default limit.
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
  // The frame itself is built inside checkArguments, so every library error here, such as a
  // reserved type, raises as a parameter error. The GIL stays held.
  checkArguments([&] { frame = ornik::skippableFrame(value, in.bytes()); });
  return toBytes(frame);
}

std::vector<ornik::FrameInfo> listBuffer(py::object data) {
  // `in` is declared before `unlocked`, so the GIL is back before the buffer is released. The list
  // is converted once the function returns.
  Input in(data);
  py::gil_scoped_release unlocked;
  // This form takes no Status, so a failure throws to the exception translator.
  return ornik::listFrames(in.bytes());
}

std::vector<ornik::FrameInfo> listDescriptor(int fd) {
  py::gil_scoped_release unlocked;
  // The library reads the descriptor itself, without the GIL.
  return ornik::listFrames(fd);
}

}  // namespace

void bindOneShot(py::module_& m) {
  const auto none = py::none();
  // The default codec name in quotes, for the text signatures.
  const std::string codec = std::string("'") + defaultCodecName() + "'";
  // The memory option may come second, where zlib and bz2 take the level.
  defFunction(m, "compress", &compress, py::arg("data"), py::arg("memory_option") = none,
              py::kw_only(), py::arg("codec") = defaultCodecName(), py::arg("threads") = 0,
              py::arg("block_size") = none, py::arg("window_log") = 0,
              py::arg("bent_references") = false, py::arg("coded_sections") = false,
              py::arg("stages") = none, py::arg("memory_limit") = none, py::arg("level") = none,
              withSignature("compress",
                            "(data, memory_option=None, *, codec=" + codec +
                                ", threads=0, block_size=None, window_log=0, "
                                "bent_references=False, coded_sections=False, stages=None, "
                                "memory_limit=None, level=None)",
                            R"(Compress data into one frame and return it as bytes.

data: any contiguous buffer (bytes, bytearray, memoryview, array, ...).
codec: one of CODECS, by default the first; the frame records it.
memory_option: 0..9, None for 5; the model takes 3 * 2**memory_option MiB
    and about 6.3 MiB more per thread, and restoring needs the same. It may
    come second, as zlib.compress(data, 9). level is its old name.
threads: 0 (default) chooses from the cores and memory there are;
    otherwise exactly this many (1..256). The bytes do not depend on it.
block_size: content bytes per block (1 MiB .. 2147483646); None or 0 for
    the default (64 MiB). Blocks are coded and restored in parallel.
window_log: long-range references: repeats up to 2**window_log bytes back,
    across blocks too, are coded as references. MIN_WINDOW_LOG ..
    MAX_WINDOW_LOG, or 0 (the default, as in the C++ and C libraries; the
    ornik command uses DEFAULT_WINDOW_LOG). Restoring such a frame needs
    this version or a later one.
bent_references: with a window, references may also bend, covering content
    equal to earlier content but for scattered bytes (a program's next
    release), coded as the differences. False (the default, as in the C++
    and C libraries; the ornik command bends them) for exact ones only.
coded_sections: with a window, the references' sections are
    arithmetic-coded, smaller where there are many. False (the default, as
    in the C++ and C libraries; the ornik command codes them) for plain
    numbers. Restoring a frame with either needs this version or a later one.
stages: stages that undo what hides structure before coding, by name from
    STAGES ("x86": call and jump targets in x86-64 programs made absolute;
    "deflate": gzip, zlib and PNG streams that zlib makes again, expanded),
    an iterable of names, or "all"; None (the default, as in the C++ and C
    libraries; the ornik command uses all) for none. Restoring such a frame
    needs this version or a later one.
memory_limit: a hard cap in bytes on the memory of the run: fewer
    threads first, then OrnikError (memoryLimit). None or 0: none.

A value out of range raises OrnikParameterError (a ValueError); a value of
the wrong type TypeError. The GIL is released while coding.)"));
  defFunction(m, "decompress", &decompress, py::arg("data"), py::kw_only(), py::arg("threads") = 0,
              py::arg("memory_limit") = none,
              withSignature("decompress", "(data, *, threads=0, memory_limit=None)",
                            R"(Restore every frame of data and return the concatenated content.

Skippable frames are skipped. Raises OrnikError on damaged, truncated or
foreign data, and on bytes after the last frame.
threads: 0 chooses; otherwise exactly this many (1..256).
memory_limit: a hard cap in bytes on the memory of the run. None or 0:
    the default, the larger of DEFAULT_RESTORE_LIMIT (1 GiB) and a quarter
    of the memory there is; NO_MEMORY_LIMIT: none.
Bad arguments raise as for compress().)"));
  // codec has no default here, so leaving it out fits no form and raises the one-line TypeError.
  defFunction(
      m, "compress_plain", &compressPlain, py::arg("data"), py::arg("memory_option") = none,
      py::kw_only(), py::arg("codec"), py::arg("threads") = 0, py::arg("level") = none,
      withSignature("compress_plain", "(data, memory_option=None, *, codec, threads=0, level=None)",
                    R"(Compress data into one plain stream (no frame) and return it.

A plain stream has no checksum, does not name its codec and holds at most
2147483646 bytes; restore it with decompress_plain and the same codec.
codec: one of CODECS (required).
memory_option: 0..9, None for 5; it may come second (level is its old name).
threads: 0 chooses, 1 codes on this thread, 2 lets the model run ahead on
    a second one; the output is the same.
Bad arguments raise as for compress().)"));
  // codec is required for the same reason as in compress_plain.
  defFunction(m, "decompress_plain", &decompressPlain, py::arg("data"), py::kw_only(),
              py::arg("codec"), py::arg("memory_limit") = none,
              withSignature("decompress_plain", "(data, *, codec, memory_limit=None)",
                            R"(Restore one plain stream written by the codec named.

The codec cannot be told from the stream: the wrong one restores wrong
bytes without an error. Raises OrnikError on a bad header, a truncated
body or trailing bytes.
memory_limit: refuse (OrnikError, memoryLimit) a stream whose model needs
    more bytes than this. None or 0: the default, as for decompress();
    NO_MEMORY_LIMIT: none.)"));
  defFunction(m, "skippable_frame", &skippableFrame, py::arg("type"), py::arg("payload"),
              withSignature("skippable_frame", "(type, payload)",
                            R"(Return a skippable frame carrying payload; readers skip it.

type: 0x80..0xFF (the rest is reserved; else OrnikParameterError). Write it
after a data frame, not first.)"));
  // The private listing calls use plain m.def, with no text signature and no catch-all form.
  m.def("_list_buffer", &listBuffer, py::arg("data"));
  m.def("_list_descriptor", &listDescriptor, py::arg("fd"));
}

}  // namespace ornik::python
