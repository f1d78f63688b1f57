// The body coders: both ways of running the two stages (bit by bit in one
// thread, a batch apart on two) must give the same bytes, and decode back.
#include "codec/body_coder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

#include "codec/codec_list.hpp"
#include "ornik/ornik.hpp"

namespace ornik {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct VectorSink {
  Bytes bytes;
  std::size_t failAt = SIZE_MAX;  // put() throws once this many bytes are in
  void put(int c) {
    if (bytes.size() == failAt) throw std::runtime_error("sink full");
    bytes.push_back(static_cast<std::uint8_t>(c));
  }
};

struct VectorSource {
  const Bytes* bytes;
  std::size_t position = 0;
  int get() { return position < bytes->size() ? (*bytes)[position++] : -1; }
};

// Some text, a long repeat and some noise: every model path gets work.
Bytes sample(std::size_t size) {
  Bytes data;
  std::mt19937 random(7);
  const char* words[] = {"context ", "mixing ", "of ", "every ", "bit\n", "model ", "weights "};
  while (data.size() < size / 2) {
    for (const char* c = words[random() % 7]; *c != 0; ++c)
      data.push_back(static_cast<std::uint8_t>(*c));
  }
  while (data.size() < 3 * size / 4) data.push_back(data[data.size() - 1000]);
  while (data.size() < size) data.push_back(static_cast<std::uint8_t>(random()));
  return data;
}

template <typename Predictor>
Bytes encode(const Bytes& data, int threads, std::size_t piece) {
  VectorSink sink;
  BodyEncoder<Predictor, VectorSink> encoder(memUnitFor(0), threads, data.size(), sink);
  for (std::size_t i = 0; i < data.size(); i += piece) {
    encoder.encode(data.data() + i, std::min(piece, data.size() - i));
  }
  encoder.finish();
  return sink.bytes;
}

template <typename Predictor>
Bytes decode(const Bytes& body, std::size_t length) {
  VectorSource source{&body};
  BodyDecoder<Predictor, VectorSource> decoder(memUnitFor(0), length, source);
  Bytes out;
  for (std::size_t i = 0; i < length; ++i)
    out.push_back(static_cast<std::uint8_t>(decoder.decodeByte()));
  EXPECT_EQ(decoder.bytesPastEnd(), 3u);
  return out;
}

template <typename Predictor>
class BodyCoderTest : public ::testing::Test {};
template <typename... P>
::testing::Types<P...> typesOf(PredictorList<P...>);
using Predictors = decltype(typesOf(CodecPredictors{}));
TYPED_TEST_SUITE(BodyCoderTest, Predictors);

TYPED_TEST(BodyCoderTest, OneAndTwoThreadsGiveTheSameBytes) {
  // Sizes around the batch size, and pieces that split batches unevenly.
  const std::size_t batch = 8192;
  // Whole batches that fill the ring leave no partial batch for finish().
  for (std::size_t size :
       {std::size_t{1}, batch - 1, batch, 3 * batch + 5, 4 * batch, 9 * batch, 70000ul}) {
    SCOPED_TRACE(size);
    const Bytes data = sample(size);
    const Bytes one = encode<TypeParam>(data, 1, 65536);
    for (std::size_t piece : {std::size_t{1}, std::size_t{777}, std::size_t{65536}}) {
      ASSERT_EQ(encode<TypeParam>(data, 2, piece), one) << "piece " << piece;
    }
    EXPECT_EQ(encode<TypeParam>(data, 0, 4096), one);
    EXPECT_EQ(decode<TypeParam>(one, data.size()), data);
  }
}

TYPED_TEST(BodyCoderTest, EmptyInputCodesOneByteAndNoModel) {
  for (int threads : {1, 2}) {
    VectorSink sink;
    BodyEncoder<TypeParam, VectorSink> encoder(memUnitFor(5), threads, 0, sink);
    encoder.encode(nullptr, 0);
    encoder.finish();
    EXPECT_EQ(sink.bytes, Bytes{0});
    EXPECT_EQ(encoder.allocatedBytes(), TypeParam::initialModelBytes);  // the mixer weights alone
  }
}

// A sink that fails part way ends the run with its error, and the second
// thread stops with it.
TYPED_TEST(BodyCoderTest, FailingSinkStopsBothStages) {
  const Bytes data = sample(200000);
  VectorSink sink;
  sink.failAt = 1000;
  BodyEncoder<TypeParam, VectorSink> encoder(memUnitFor(0), 2, data.size(), sink);
  EXPECT_THROW(
      {
        encoder.encode(data.data(), data.size());
        encoder.finish();
      },
      std::runtime_error);
}

// Failures while the second thread runs end the run as in one thread: the
// same code, the thread stopped before the call returns.
TEST(TwoThreadRun, FailuresEndItAsInOneThread) {
  // Reads deliver `good` bytes of text, then fail with EIO, or end early.
  struct Input {
    std::size_t good;
    bool failAtEnd;
    std::size_t pos = 0;
    static ssize_t read(void* cookie, char* buffer, std::size_t size) {
      auto* self = static_cast<Input*>(cookie);
      if (self->pos >= self->good) {
        if (!self->failAtEnd) return 0;
        errno = EIO;
        return -1;
      }
      const std::size_t n = std::min(size, self->good - self->pos);
      for (std::size_t i = 0; i < n; ++i) buffer[i] = "ornik "[(self->pos + i) % 6];
      self->pos += n;
      return static_cast<ssize_t>(n);
    }
    static int seek(void* cookie, off64_t* offset, int whence) {
      auto* self = static_cast<Input*>(cookie);
      const auto base = static_cast<off64_t>(whence == SEEK_END   ? 1000000  // the size it claims
                                             : whence == SEEK_CUR ? self->pos
                                                                  : 0);
      *offset += base;
      self->pos = static_cast<std::size_t>(*offset);
      return 0;
    }
  };
  struct Case {
    bool failAtEnd;
    ErrorCode code;
  };
  for (const Case c : {Case{true, ErrorCode::readFailed}, Case{false, ErrorCode::inputChanged}}) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(threads);
      Input source{150000, c.failAtEnd};
      std::FILE* in = fopencookie(&source, "r", {&Input::read, nullptr, &Input::seek, nullptr});
      std::FILE* out = std::tmpfile();
      ASSERT_TRUE(in != nullptr && out != nullptr);
      Options options;
      options.memoryOption = 0;
      options.threads = threads;
      try {
        compress(Variant::ornik4, in, out, options);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), c.code) << e.what();
      }
      std::fclose(in);
      std::fclose(out);
    }
  }
}

}  // namespace
}  // namespace ornik
