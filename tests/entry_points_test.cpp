// What every public entry point does with arguments out of range, with calls
// out of order, and with the figures it reports: the same answer whichever
// call a caller picked, plain or framed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_cases.hpp"
#include "frame/frame_format.hpp"
#include "ornik/frame.hpp"
#include "ornik/ornik.hpp"
#include "test_support.hpp"

namespace ornik {
namespace {

using test::Bytes;
using test::textBytes;

FrameOptions frameOptions(Variant codec = Variant::ornik4) {
  FrameOptions o;
  o.codec = codec;
  o.memoryOption = 0;
  o.blockSize = minBlockSize;
  return o;
}

Options plainOptions() {
  Options o;
  o.memoryOption = 0;
  return o;
}

TEST(EntryPoints, TheTablesNameEveryCodecAndError) {
  ASSERT_GE(codecs().size(), 2u);
  int number = 0;
  for (const CodecInfo& c : codecs()) {
    EXPECT_EQ(static_cast<int>(c.variant), ++number);
    EXPECT_EQ(findCodec(c.variant), &c);
    EXPECT_EQ(findCodec(c.name), &c);
  }
  EXPECT_STREQ(findCodec(Variant::ornik4b)->plainSuffix, ".ok4b");
  EXPECT_EQ(findCodec("ornik9"), nullptr);
  EXPECT_EQ(errorCount(), static_cast<int>(ErrorCode::misuse) + 1);
  EXPECT_STREQ(errorName(ErrorCode::checksumMismatch), "checksumMismatch");
  EXPECT_STREQ(errorName(static_cast<ErrorCode>(errorCount())), "unknown");
  EXPECT_STREQ(errorMessage(static_cast<ErrorCode>(-1)), "unknown error");
}

// A codec outside the table is badParameter from every call, before a byte
// is written or an output opened.
TEST(EntryPoints, CodecsOutsideTheTableAreRefusedBeforeWriting) {
  const Bytes data = textBytes(200, 3);
  const Bytes packed = compress(Variant::ornik4, data, plainOptions());
  const int past = static_cast<int>(test::pastLastCodec());
  for (int value : {0, past, past + 4, -1}) {
    SCOPED_TRACE("codec " + std::to_string(value));
    const auto v = static_cast<Variant>(value);
    EXPECT_EQ(findCodec(v), nullptr);
    Status s;

    EXPECT_TRUE(compress(v, data, plainOptions(), s).empty());
    EXPECT_EQ(s.code, ErrorCode::badParameter);
    Bytes out(compressBound(data.size()));
    EXPECT_EQ(compress(v, data, std::span<std::uint8_t>(out), plainOptions(), s), 0u);
    EXPECT_EQ(s.code, ErrorCode::badParameter);
    test::File in = test::fileWith(data);
    bool opened = false;
    compress(
        v, in.get(),
        [&]() -> std::FILE* {
          opened = true;
          return nullptr;
        },
        plainOptions(), s);
    EXPECT_EQ(s.code, ErrorCode::badParameter);
    EXPECT_FALSE(opened);
    Compressor c(v, data.size(), plainOptions());
    Bytes streamed;
    c.write(data, streamed, s);
    EXPECT_EQ(s.code, ErrorCode::badParameter);
    EXPECT_TRUE(streamed.empty());
    EXPECT_THROW(modelBytes(v, 0), Error);

    EXPECT_TRUE(decompress(v, packed, plainOptions(), s).empty());
    EXPECT_EQ(s.code, ErrorCode::badParameter);
    Decompressor d(v);
    Bytes restored;
    d.write(packed, restored, s);
    EXPECT_EQ(s.code, ErrorCode::badParameter);

    EXPECT_TRUE(compressFrame(data, frameOptions(v), s).empty());
    EXPECT_EQ(s.code, ErrorCode::badParameter);
    FrameCompressor fc(frameOptions(v));
    Bytes frame;
    fc.write(data, frame, s);
    EXPECT_EQ(s.code, ErrorCode::badParameter);
    fc.finish(frame, s);
    EXPECT_EQ(s.code, ErrorCode::badParameter);
    EXPECT_TRUE(frame.empty());
  }
}

// Input after finish() belongs to no stream: misuse, with nothing handed
// out, from all three streaming encoders and decoders alike.
TEST(EntryPoints, InputAfterFinishIsMisuse) {
  const Bytes data = textBytes(300, 4);
  Status s;

  Compressor c(Variant::ornik4, data.size(), plainOptions());
  Bytes out;
  c.write(data, out);
  c.finish(out);
  const std::size_t plainSize = out.size();
  c.write(data, out, s);
  EXPECT_EQ(s.code, ErrorCode::misuse);
  EXPECT_EQ(out.size(), plainSize);

  FrameCompressor fc(frameOptions());
  Bytes frame;
  fc.write(data, frame);
  fc.finish(frame);
  const Bytes whole = frame;
  fc.write(data, frame, s);
  EXPECT_EQ(s.code, ErrorCode::misuse);
  EXPECT_EQ(frame, whole);

  FrameDecompressor fd(frameOptions());
  Bytes restored;
  fd.write(whole, restored);
  fd.finish(restored);
  ASSERT_EQ(restored, data);
  const Bytes another = compressFrame(textBytes(100, 5), frameOptions());
  fd.write(another, restored, s);
  EXPECT_EQ(s.code, ErrorCode::misuse);
  EXPECT_EQ(restored, data);
  // An empty write after finish hands out nothing and harms nothing.
  fd.write({}, restored, s);
  EXPECT_TRUE(s.ok());
}

// A failed streaming decoder tells how far it got, as the one-shot calls do.
TEST(EntryPoints, FailedStreamingCallsTellTheirTotals) {
  const Bytes content = textBytes(10000, 6);
  Bytes input = compressFrame(content, frameOptions());
  const std::size_t frameSize = input.size();
  input.insert(input.end(), {'n', 'o', 't', ' ', 'a', ' ', 'f', 'r', 'a', 'm', 'e', '!'});
  FrameDecompressor d(frameOptions());
  Bytes out;
  Status s;
  d.write(input, out, s);
  if (s.ok()) d.finish(out, s);
  EXPECT_EQ(s.code, ErrorCode::trailingData);
  EXPECT_GE(s.bytesIn, static_cast<std::int64_t>(frameSize));
  EXPECT_EQ(s.bytesOut, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(out, content);
  // Every later call reports the same failure and totals.
  Status again;
  d.finish(out, again);
  EXPECT_EQ(again.code, s.code);
  EXPECT_EQ(again.bytesIn, s.bytesIn);
  EXPECT_EQ(again.bytesOut, s.bytesOut);
}

// Plans past 4 GiB are reported whole.
TEST(EntryPoints, ModelBytesCarryPlansPastFourGiB) {
  FrameOptions o = frameOptions();
  o.memoryOption = 9;
  o.threads = 4;
  ThreadPlan planned;
  o.planned = [&](const ThreadPlan& p) { planned = p; };
  FrameCompressor c(o);
  ASSERT_GT(planned.memoryNeeded, std::uint64_t{UINT32_MAX});
  EXPECT_EQ(c.stats().modelBytes, planned.memoryNeeded);
}

// Restoring has a limit even when the caller gives none: the larger of
// defaultRestoreLimit and a quarter of the memory there is. Run in a child
// whose address space is small, so that the default figure decides.
TEST(EntryPoints, RestoringHasADefaultLimit) {
#ifdef ORNIK_SANITIZED
  GTEST_SKIP() << "sanitizers need a large address space";
#endif
  EXPECT_EQ(restoreLimit(12345), 12345u);
  EXPECT_GE(restoreLimit(0), defaultRestoreLimit);
  const Bytes data = textBytes(100, 8);
  // Content this short is written at option 0: a header that claims 9 is
  // planned for, and refused, before any block is read.
  Bytes frame9 = compressFrame(data, frameOptions());
  frame9[frame::frameHeaderAt::memoryOption] = 9;
  frame::store32(&frame9[frame::frameHeaderAt::check],
                 frame::check32(frame9.data(), frame::frameHeaderAt::check));
  Options plain9;
  plain9.memoryOption = 9;
  const Bytes stream9 = compress(Variant::ornik4, data, plain9);
  const Bytes frame5 = compressFrame(data, FrameOptions{});
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit = {std::uint64_t{2} << 30, std::uint64_t{2} << 30};
    ::setrlimit(RLIMIT_AS, &limit);
    int failures = 0;
    Status s;
    // Option 9 needs 1.5 GiB: over the default, refused, figures named.
    decompressFrames(frame9, FrameOptions{}, s);
    failures += s.code != ErrorCode::memoryLimit;
    decompress(Variant::ornik4, stream9, Options{}, s);
    failures += s.code != ErrorCode::memoryLimit;
    // What the default options write restores.
    failures += decompressFrames(frame5, FrameOptions{}, s) != data;
    ::_exit(failures);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  // A caller's limit replaces the default, lower or higher.
  try {
    FrameOptions tight;
    tight.memoryLimit = 100 << 20;
    decompressFrames(frame9, tight);
    ADD_FAILURE() << "no refusal";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::memoryLimit);
    EXPECT_NE(std::string(e.what()).find("MiB, the limit is 100 MiB"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace ornik
