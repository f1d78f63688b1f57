// The C interface: a thin layer over the C++ one. Nothing here throws out:
// every entry point turns exceptions into an ornik_error.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "common/error_table.hpp"
#include "ornik/frame.hpp"
#include "ornik/ornik.h"
#include "ornik/ornik.hpp"

namespace {

using ornik::ErrorCode;

// Every C code has the value of the table's row, as the C++ code has, so
// codes convert by a cast.
#define ORNIK_SAME_VALUE(name, cName, number, message) \
  static_assert(static_cast<int>(cName) == (number), #cName);
ORNIK_ERROR_TABLE(ORNIK_SAME_VALUE)
#undef ORNIK_SAME_VALUE

// The same for the codecs: every C value is the C++ one.
static_assert(static_cast<int>(ORNIK_CODEC_ORNIK4) == static_cast<int>(ornik::Codec::ornik4));
static_assert(static_cast<int>(ORNIK_CODEC_ORNIK4B) == static_cast<int>(ornik::Codec::ornik4b));
static_assert(static_cast<int>(ORNIK_CODEC_ORNIK5) == static_cast<int>(ornik::Codec::ornik5));

ornik_error toC(const ornik::Status& status) noexcept {
  if ((status.code == ErrorCode::readFailed || status.code == ErrorCode::writeFailed) &&
      status.systemError != 0) {
    errno = status.systemError;
  }
  return static_cast<ornik_error>(status.code);
}

// Runs f, which returns an ornik_error; any exception becomes one.
template <typename F>
ornik_error guard(F&& f) noexcept {
  try {
    return f();
  } catch (const ornik::Error& e) {
    return toC(e.status());
  } catch (const std::bad_alloc&) {
    return ORNIK_OUT_OF_MEMORY;
  } catch (...) {
    return ORNIK_CANCELLED;  // as the C++ layer treats a foreign exception
  }
}

// A caller's codec as the number it holds: one past the enum's values must
// not be loaded as the enum (whose range it may be outside).
int codecNumber(const ornik_options& o) {
  int number;
  static_assert(sizeof number == sizeof o.codec);
  std::memcpy(&number, &o.codec, sizeof number);
  return number;
}

// C and C++ number codecs alike, so they convert by a cast.
bool validCodec(int codec) {
  return ornik::findCodec(static_cast<ornik::Variant>(codec)) != nullptr;
}

ornik::Variant toVariant(int codec) { return static_cast<ornik::Variant>(codec); }

ornik_codec fromVariant(ornik::Variant variant) { return static_cast<ornik_codec>(variant); }

ornik::ProgressCallback progressOf(const ornik_options& o) {
  if (o.progress == nullptr) return {};
  return [fn = o.progress, user = o.progress_user](std::uint64_t done, std::uint64_t total) {
    return fn(done, total, user) != 0;
  };
}

// The caller allocates the structs: their size is fixed for good, and what
// is to come goes into the reserved fields, which must hold zero until then.
static_assert(sizeof(void*) != 8 || sizeof(ornik_options) == 104, "ornik_options keeps its size");
// window_log and bent_references took the place of the first reserved value,
// stages and coded_sections that of the second.
static_assert(sizeof(void*) != 8 || offsetof(ornik_options, window_log) == 72);
static_assert(offsetof(ornik_options, stages) ==
              offsetof(ornik_options, window_log) + sizeof(std::uint64_t));
static_assert(offsetof(ornik_options, coded_sections) ==
              offsetof(ornik_options, stages) + sizeof(unsigned));
static_assert(offsetof(ornik_options, reserved_values) ==
              offsetof(ornik_options, window_log) + 2 * sizeof(std::uint64_t));
static_assert(ORNIK_STAGE_X86 == ornik::stageX86 && ORNIK_STAGE_DEFLATE == ornik::stageDeflate &&
              ORNIK_STAGES_ALL == ornik::allStages);
static_assert(ORNIK_WINDOW_LOG_MIN == ornik::minWindowLog &&
              ORNIK_WINDOW_LOG_MAX == ornik::maxWindowLog &&
              ORNIK_WINDOW_LOG_DEFAULT == ornik::defaultWindowLog);
static_assert(sizeof(void*) != 8 || sizeof(ornik_stream) == 80, "ornik_stream keeps its size");

template <typename Struct>
bool reservedZero(const Struct& s) {
  return std::all_of(std::begin(s.reserved_pointers), std::end(s.reserved_pointers),
                     [](const void* p) { return p == nullptr; }) &&
         std::all_of(std::begin(s.reserved_values), std::end(s.reserved_values),
                     [](std::uint64_t v) { return v == 0; });
}

void badParameter(const char* what) {
  throw ornik::Error(ErrorCode::badParameter,
                     std::string(ornik::errorMessage(ErrorCode::badParameter)) + ": " + what);
}

ornik_options optionsOrDefault(const ornik_options* options) {
  if (options == nullptr) {
    ornik_options o;
    ornik_options_init(&o);
    return o;
  }
  if (!reservedZero(*options)) badParameter("reserved option");
  if (options->bent_references != 0 && options->bent_references != 1) {
    badParameter("bent_references");
  }
  if (options->coded_sections != 0 && options->coded_sections != 1) {
    badParameter("coded_sections");
  }
  return *options;
}

// Options of a frame call. Restoring reads codec, option and block size from
// the frame, so only compression checks them (badParameter for a codec that
// is neither or a window out of range; the C++ layer checks the rest when it
// starts). Restoring
// checks its threads here, as the C++ layer would only at a frame's header.
ornik::FrameOptions frameOptions(const ornik_options* options, bool compressing) {
  const ornik_options o = optionsOrDefault(options);
  ornik::FrameOptions f;
  if (compressing) {
    if (!validCodec(codecNumber(o))) badParameter("codec");
    f.codec = toVariant(codecNumber(o));
    f.memoryOption = o.memory_option;
    f.blockSize = o.block_size;
    if (o.window_log != 0 &&
        (o.window_log < ORNIK_WINDOW_LOG_MIN || o.window_log > ORNIK_WINDOW_LOG_MAX)) {
      badParameter("window_log");
    }
    f.windowLog = o.window_log;
    if ((o.stages & ~ORNIK_STAGES_ALL) != 0) badParameter("stages");
    f.stages = o.stages;
    f.bentReferences = o.bent_references != 0;
    f.codedSections = o.coded_sections != 0;
  }
  f.threads = o.threads;
  // The arguments alone: a limit refuses a run, it is no fault of theirs.
  f.memoryLimit = ornik::noMemoryLimit;
  if (!compressing) ornik::planFrameThreads(f, 0, false);
  f.memoryLimit = o.memory_limit;
  f.progress = progressOf(o);
  return f;
}

ornik::Options plainOptions(const ornik_options* options) {
  const ornik_options o = optionsOrDefault(options);
  if (!validCodec(codecNumber(o))) badParameter("codec");
  ornik::Options p;
  p.memoryOption = o.memory_option;
  p.threads = o.threads;
  p.memoryLimit = o.memory_limit;
  p.progress = progressOf(o);
  return p;
}

std::span<const std::uint8_t> bytesIn(const void* src, size_t size) {
  return {static_cast<const std::uint8_t*>(src), size};
}

std::span<std::uint8_t> bytesOut(void* dst, size_t size) {
  return {static_cast<std::uint8_t*>(dst), size};
}

// The checks every one-shot call shares; *written is 0 until success.
bool oneShotArgumentsOk(const void* src, size_t srcSize, const void* dst, size_t dstCapacity,
                        size_t* written) {
  if (written == nullptr) return false;
  *written = 0;
  return (src != nullptr || srcSize == 0) && (dst != nullptr || dstCapacity == 0);
}

// A one-shot call: f(status) returns the bytes written.
template <typename F>
ornik_error oneShot(const void* src, size_t srcSize, void* dst, size_t dstCapacity, size_t* written,
                    F&& f) noexcept {
  if (!oneShotArgumentsOk(src, srcSize, dst, dstCapacity, written)) return ORNIK_MISUSE;
  return guard([&] {
    ornik::Status status;
    const std::size_t n = f(status);
    if (!status.ok()) return toC(status);
    *written = n;
    return ORNIK_OK;
  });
}

// Input is handed to the codecs in slices, so that output waiting for a
// small caller buffer stays near one block however much input is offered.
constexpr std::size_t sliceSize = std::size_t{1} << 16;

// Output a codec has made that the caller's buffer has not taken yet.
struct Pending {
  std::vector<std::uint8_t> bytes;
  std::size_t given = 0;

  bool empty() const { return given == bytes.size(); }

  void drainInto(ornik_stream& s) {
    const std::size_t n = std::min(bytes.size() - given, s.avail_out);
    if (n > 0) {
      std::memcpy(s.next_out, bytes.data() + given, n);
      s.next_out += n;
      s.avail_out -= n;
      s.total_out += n;
      given += n;
    }
    if (empty()) {
      bytes.clear();
      given = 0;
    }
  }
};

bool streamArgumentsOk(const ornik_stream* s) {
  return s != nullptr && (s->next_in != nullptr || s->avail_in == 0) &&
         (s->next_out != nullptr || s->avail_out == 0);
}

// What a coding call checks before it does anything; the codec goes on after
// any of these.
ornik_error codingArgumentsCheck(const void* codec, const ornik_stream* s, ornik_action action) {
  if (codec == nullptr || !streamArgumentsOk(s)) return ORNIK_MISUSE;
  if (action != ORNIK_RUN && action != ORNIK_FINISH) return ORNIK_BAD_PARAMETER;
  if (!reservedZero(*s)) return ORNIK_BAD_PARAMETER;
  return ORNIK_OK;
}

void take(ornik_stream& s, std::size_t n) {
  s.next_in += n;
  s.avail_in -= n;
  s.total_in += n;
}

// One block of memory: the list, then its frames, then each frame's facts
// added later (they go there: the callers' structs keep their size), then
// all their blocks, so that one free() releases it.
struct Later {
  std::int32_t windowLog;
  std::int32_t bentReferences;
  std::int32_t codedSections;
  std::int32_t stages;
};

ornik_error toList(const std::vector<ornik::FrameInfo>& frames, ornik_frame_list** list) {
  std::size_t blockCount = 0;
  for (const ornik::FrameInfo& f : frames) blockCount += f.blocks.size();
  const std::size_t bytes = sizeof(ornik_frame_list) +
                            frames.size() * (sizeof(ornik_frame_info) + sizeof(Later)) +
                            blockCount * sizeof(ornik_block_info);
  static_assert(sizeof(ornik_frame_list) % alignof(ornik_frame_info) == 0);
  static_assert(sizeof(ornik_frame_info) % alignof(Later) == 0);
  static_assert(sizeof(Later) % alignof(ornik_block_info) == 0);
  void* memory = std::malloc(bytes);
  if (memory == nullptr) return ORNIK_OUT_OF_MEMORY;
  auto* head = static_cast<ornik_frame_list*>(memory);
  auto* infos = reinterpret_cast<ornik_frame_info*>(head + 1);
  auto* later = reinterpret_cast<Later*>(infos + frames.size());
  auto* blocks = reinterpret_cast<ornik_block_info*>(later + frames.size());
  head->frame_count = frames.size();
  head->frames = infos;
  for (const ornik::FrameInfo& f : frames) {
    *later++ = f.skippable ? Later{}
                           : Later{f.windowLog, f.bentReferences ? 1 : 0, f.codedSections ? 1 : 0,
                                   static_cast<std::int32_t>(f.stages)};
    ornik_frame_info info{};
    info.skippable = f.skippable ? 1 : 0;
    info.type = f.type;
    info.codec = fromVariant(f.codec);
    info.memory_option = f.memoryOption;
    info.block_size = f.blockSize;
    info.position = f.position;
    info.frame_size = f.frameSize;
    info.content_size = f.contentSize;
    info.content_checksum = f.contentChecksum;
    info.block_count = f.blocks.size();
    info.blocks = blocks;
    for (const ornik::BlockInfo& b : f.blocks) {
      *blocks++ = ornik_block_info{b.compressedSize, b.size, b.offset, b.position};
    }
    *infos++ = info;
  }
  *list = head;
  return ORNIK_OK;
}

// A frame's facts that came after ornik_frame_info, or nullptr past the end.
const Later* laterOf(const ornik_frame_list* list, size_t frame) {
  if (list == nullptr || frame >= list->frame_count) return nullptr;
  return reinterpret_cast<const Later*>(list->frames + list->frame_count) + frame;
}

template <typename F>
ornik_error listing(ornik_frame_list** list, F&& f) noexcept {
  if (list == nullptr) return ORNIK_MISUSE;
  *list = nullptr;
  return guard([&] {
    ornik::Status status;
    const std::vector<ornik::FrameInfo> frames = f(status);
    if (!status.ok()) return toC(status);
    return toList(frames, list);
  });
}

}  // namespace

struct ornik_frame_encoder {
  explicit ornik_frame_encoder(const ornik::FrameOptions& options) : codec(options) {}
  ornik::FrameCompressor codec;
  Pending pending;
  ornik_error failure = ORNIK_OK;
  bool finishing = false;  // ORNIK_FINISH was given: input may only shrink...
  std::size_t inLeft = 0;  // ...from what the last call left
  bool finished = false;   // the codec has been told the input ended
};

struct ornik_frame_decoder {
  ornik_frame_decoder(const ornik::FrameOptions& options, bool single)
      : codec(options, single), singleFrame(single) {}
  ornik::FrameDecompressor codec;
  Pending pending;
  bool singleFrame;
  ornik_error failure = ORNIK_OK;
  bool finishing = false;
  std::size_t inLeft = 0;
  bool finished = false;
};

extern "C" {

const char* ornik_error_message(ornik_error code) {
  return ornik::errorMessage(static_cast<ErrorCode>(code));
}

const char* ornik_version(void) { return ornik::version(); }
int ornik_version_number(void) { return ornik::versionNumber(); }

const char* ornik_codec_name(ornik_codec codec) {
  const ornik::CodecInfo* info = ornik::findCodec(static_cast<ornik::Codec>(codec));
  return info != nullptr ? info->name : nullptr;
}

void ornik_options_init(ornik_options* options) {
  if (options == nullptr) return;
  *options = ornik_options{};
  options->codec = ORNIK_CODEC_ORNIK4;
  options->memory_option = 5;
}

uint64_t ornik_frame_compress_bound(uint64_t input_size, uint32_t block_size) {
  if (block_size != 0 && (block_size < ornik::minBlockSize || block_size > ornik::maxBlockSize)) {
    return 0;
  }
  // With blocks of 1 MiB or more, 33 bytes per input byte covers the plain
  // bound and every block's framing.
  if (input_size > (UINT64_MAX - 1024) / 33) return UINT64_MAX;
  return ornik::frameCompressBound(input_size, block_size);
}

uint64_t ornik_compress_bound(uint64_t input_size) {
  if (input_size > (UINT64_MAX - ornik::compressBound(0)) / 32) return UINT64_MAX;
  return ornik::compressBound(input_size);
}

ornik_error ornik_frame_compress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                 size_t* written, const ornik_options* options) {
  return oneShot(src, src_size, dst, dst_capacity, written, [&](ornik::Status& status) {
    return ornik::compressFrame(bytesIn(src, src_size), bytesOut(dst, dst_capacity),
                                frameOptions(options, true), status);
  });
}

ornik_error ornik_frame_decompress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                   size_t* written, const ornik_options* options) {
  return oneShot(src, src_size, dst, dst_capacity, written, [&](ornik::Status& status) {
    return ornik::decompressFrames(bytesIn(src, src_size), bytesOut(dst, dst_capacity),
                                   frameOptions(options, false), status);
  });
}

ornik_error ornik_frame_content_size(const void* src, size_t src_size, uint64_t* content_size) {
  if (content_size == nullptr) return ORNIK_MISUSE;
  *content_size = 0;
  if (src == nullptr && src_size != 0) return ORNIK_MISUSE;
  return guard([&] {
    ornik::Status status;
    const std::vector<ornik::FrameInfo> frames = ornik::listFrames(bytesIn(src, src_size), status);
    if (!status.ok()) return toC(status);
    std::uint64_t total = 0;
    for (const ornik::FrameInfo& f : frames) total += f.contentSize;
    *content_size = total;
    return ORNIK_OK;
  });
}

ornik_error ornik_compress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                           size_t* written, const ornik_options* options) {
  return oneShot(src, src_size, dst, dst_capacity, written, [&](ornik::Status& status) {
    return ornik::compress(toVariant(codecNumber(optionsOrDefault(options))),
                           bytesIn(src, src_size), bytesOut(dst, dst_capacity),
                           plainOptions(options), status);
  });
}

ornik_error ornik_decompress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                             size_t* written, const ornik_options* options) {
  return oneShot(src, src_size, dst, dst_capacity, written, [&](ornik::Status& status) {
    return ornik::decompress(toVariant(codecNumber(optionsOrDefault(options))),
                             bytesIn(src, src_size), bytesOut(dst, dst_capacity),
                             plainOptions(options), status);
  });
}

ornik_error ornik_content_size(const void* src, size_t src_size, uint64_t* content_size,
                               int* memory_option) {
  if (content_size == nullptr) return ORNIK_MISUSE;
  *content_size = 0;
  if (memory_option != nullptr) *memory_option = 0;
  if (src == nullptr && src_size != 0) return ORNIK_MISUSE;
  return guard([&] {
    ornik::Status status;
    const ornik::HeaderInfo header = ornik::readHeader(bytesIn(src, src_size), status);
    if (!status.ok()) return toC(status);
    *content_size = header.length;
    if (memory_option != nullptr) *memory_option = header.memoryOption;
    return ORNIK_OK;
  });
}

// ---- Streaming ------------------------------------------------------------------

ornik_error ornik_frame_encoder_new(const ornik_options* options, ornik_frame_encoder** encoder) {
  if (encoder == nullptr) return ORNIK_MISUSE;
  *encoder = nullptr;
  return guard([&] {
    auto* e = new ornik_frame_encoder(frameOptions(options, true));
    // Options the codec refused come out of its first call: report them here.
    ornik::Status status;
    e->codec.write({}, e->pending.bytes, status);
    if (!status.ok()) {
      delete e;
      return toC(status);
    }
    *encoder = e;
    return ORNIK_OK;
  });
}

void ornik_frame_encoder_free(ornik_frame_encoder* encoder) { delete encoder; }

ornik_error ornik_frame_encode(ornik_frame_encoder* e, ornik_stream* stream, ornik_action action,
                               int* stream_end) {
  if (stream_end != nullptr) *stream_end = 0;
  if (const ornik_error bad = codingArgumentsCheck(e, stream, action); bad != ORNIK_OK) return bad;
  if (e->failure != ORNIK_OK) return e->failure;
  ornik_stream& s = *stream;
  if (e->finishing && (action != ORNIK_FINISH || s.avail_in != e->inLeft)) return ORNIK_MISUSE;
  e->finishing = action == ORNIK_FINISH;
  const ornik_error result = guard([&] {
    ornik::Status status;
    for (;;) {
      e->pending.drainInto(s);
      if (!e->pending.empty()) break;  // the caller's buffer is full
      if (s.avail_in > 0 && s.avail_out > 0) {
        const std::size_t n = std::min(s.avail_in, sliceSize);
        e->codec.write({s.next_in, n}, e->pending.bytes, status);
        if (!status.ok()) return toC(status);
        take(s, n);
      } else if (e->finishing && !e->finished && s.avail_in == 0) {
        e->codec.finish(e->pending.bytes, status);
        if (!status.ok()) return toC(status);
        e->finished = true;
      } else {
        break;
      }
    }
    return ORNIK_OK;
  });
  if (result != ORNIK_OK) {
    // A frame cut by a failure is of no use: drop what is waiting.
    e->failure = result;
    e->pending = Pending{};
    return result;
  }
  e->inLeft = s.avail_in;
  if (stream_end != nullptr) *stream_end = e->finished && e->pending.empty();
  return ORNIK_OK;
}

ornik_error ornik_frame_decoder_new(const ornik_options* options, unsigned flags,
                                    ornik_frame_decoder** decoder) {
  if (decoder == nullptr) return ORNIK_MISUSE;
  *decoder = nullptr;
  if ((flags & ~ORNIK_DECODE_SINGLE_FRAME) != 0) return ORNIK_BAD_PARAMETER;
  return guard([&] {
    *decoder = new ornik_frame_decoder(frameOptions(options, false),
                                       (flags & ORNIK_DECODE_SINGLE_FRAME) != 0);
    return ORNIK_OK;
  });
}

void ornik_frame_decoder_free(ornik_frame_decoder* decoder) { delete decoder; }

ornik_error ornik_frame_decode(ornik_frame_decoder* d, ornik_stream* stream, ornik_action action,
                               int* stream_end) {
  if (stream_end != nullptr) *stream_end = 0;
  if (const ornik_error bad = codingArgumentsCheck(d, stream, action); bad != ORNIK_OK) return bad;
  ornik_stream& s = *stream;
  if (d->failure != ORNIK_OK) {
    // Checked bytes from before the failure go out first.
    d->pending.drainInto(s);
    return d->pending.empty() ? d->failure : ORNIK_OK;
  }
  if (d->finishing && (action != ORNIK_FINISH || s.avail_in != d->inLeft)) return ORNIK_MISUSE;
  d->finishing = action == ORNIK_FINISH;
  const ornik_error result = guard([&] {
    ornik::Status status;
    for (;;) {
      d->pending.drainInto(s);
      if (!d->pending.empty()) break;
      if (d->singleFrame && d->codec.done()) break;  // the rest of the input is the caller's
      if (s.avail_in > 0 && s.avail_out > 0) {
        const std::size_t n = std::min(s.avail_in, sliceSize);
        const std::size_t taken = d->codec.write({s.next_in, n}, d->pending.bytes, status);
        if (!status.ok()) return toC(status);
        take(s, taken);
        if (taken == 0) break;  // never spin on input the codec will not take
      } else if (d->finishing && !d->finished && s.avail_in == 0) {
        d->codec.finish(d->pending.bytes, status);
        if (!status.ok()) return toC(status);
        d->finished = true;
      } else {
        break;
      }
    }
    return ORNIK_OK;
  });
  if (result != ORNIK_OK) {
    d->failure = result;
    d->pending.drainInto(s);
    return d->pending.empty() ? result : ORNIK_OK;
  }
  d->inLeft = s.avail_in;
  const bool done = d->singleFrame ? d->codec.done() : d->finished;
  if (stream_end != nullptr) *stream_end = done && d->pending.empty();
  return ORNIK_OK;
}

// ---- Listing ----------------------------------------------------------------------

ornik_error ornik_list_frames(const void* src, size_t src_size, ornik_frame_list** list) {
  if (src == nullptr && src_size != 0) {
    if (list != nullptr) *list = nullptr;
    return ORNIK_MISUSE;
  }
  return listing(list, [&](ornik::Status& status) {
    return ornik::listFrames(bytesIn(src, src_size), status);
  });
}

ornik_error ornik_list_frames_fd(int fd, ornik_frame_list** list) {
  return listing(list, [&](ornik::Status& status) { return ornik::listFrames(fd, status); });
}

ornik_error ornik_list_frames_path(const char* path, ornik_frame_list** list) {
  if (path == nullptr) {
    if (list != nullptr) *list = nullptr;
    return ORNIK_MISUSE;
  }
  return listing(list, [&](ornik::Status& status) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
      status = {ErrorCode::readFailed, errno};
      return std::vector<ornik::FrameInfo>{};
    }
    std::vector<ornik::FrameInfo> frames = ornik::listFrames(file, status);
    std::fclose(file);
    return frames;
  });
}

void ornik_frame_list_free(ornik_frame_list* list) { std::free(list); }

int ornik_frame_window_log(const ornik_frame_list* list, size_t frame) {
  const Later* later = laterOf(list, frame);
  return later != nullptr ? later->windowLog : -1;
}

int ornik_frame_bent_references(const ornik_frame_list* list, size_t frame) {
  const Later* later = laterOf(list, frame);
  return later != nullptr ? later->bentReferences : -1;
}

int ornik_frame_coded_sections(const ornik_frame_list* list, size_t frame) {
  const Later* later = laterOf(list, frame);
  return later != nullptr ? later->codedSections : -1;
}

int ornik_frame_stages(const ornik_frame_list* list, size_t frame) {
  const Later* later = laterOf(list, frame);
  return later != nullptr ? later->stages : -1;
}

}  // extern "C"
