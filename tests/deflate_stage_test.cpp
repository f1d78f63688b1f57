#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "deflate_fixtures.hpp"
#include "ornik/ornik.hpp"
#include "stages/deflate/recipe.hpp"
#include "stages/deflate/reencode.hpp"
#include "stages/deflate/stage.hpp"
#include "stages/payload_chain.hpp"
#include "test_support.hpp"

namespace ornik::stages {
namespace {

using deflate::Recipe;
using deflate::Wrapper;
using test::Bytes;
using namespace test::deflate;

constexpr std::uint32_t limit = 4 << 20;

// A zip's local entry: `method` 0 stores `content`, 8 holds `packed`.
Bytes zipEntry(const std::string& name, int method, const Bytes& content, const Bytes& packed) {
  const Bytes& data = method == 0 ? content : packed;
  Bytes out = {'P', 'K', 3, 4, 20, 0, 0, 0, static_cast<std::uint8_t>(method), 0, 0, 0, 0, 0};
  const auto put32 = [&](std::uint32_t v) {
    out.resize(out.size() + 4);
    store32(out.data() + out.size() - 4, v);
  };
  put32(static_cast<std::uint32_t>(crc32(0, content.data(), static_cast<uInt>(content.size()))));
  put32(static_cast<std::uint32_t>(data.size()));
  put32(static_cast<std::uint32_t>(content.size()));
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.push_back(0);
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

struct Staged {
  std::vector<Recipe> recipes;
  Bytes part;    // the stage's part of the payload
  Bytes output;  // what it hands on
};

const BlockPlace place{3, 1000, 0, true};

// Through a writer's stage, then back through a reader's; the block must come back.
Staged roundTrip(const Bytes& block) {
  BlockPlace where = place;
  where.size = static_cast<std::uint32_t>(block.size());
  auto writer = DeflateStage::encoder(limit);
  Staged s;
  s.output = block;
  writer->encode(where, s.output, s.part);
  auto reader = DeflateStage::decoder(limit);
  std::size_t taken = 0;
  std::uint32_t size = where.size;
  Bytes payload = s.part;
  payload.push_back(0xAB);  // the next stage's part follows
  auto state = reader->parse(where, payload, taken, size);
  EXPECT_EQ(taken, s.part.size());
  EXPECT_EQ(size, s.output.size());
  std::size_t glanced = 0;
  EXPECT_LE(reader->parsedBytes(where, payload, glanced),
            std::max<std::uint64_t>(s.part.size() * 12, 64));
  EXPECT_EQ(glanced, s.part.size());
  Bytes restored = s.output;
  reader->restore(where, *state, restored);
  EXPECT_EQ(restored, block);
  s.recipes = deflate::parseRecipes(s.part, where.size, limit, 0, 0).recipes;
  return s;
}

std::vector<Wrapper> wrappers(const Staged& s) {
  std::vector<Wrapper> out;
  for (const Recipe& r : s.recipes) out.push_back(r.wrapper);
  return out;
}

// ---- Streams that come back expanded -------------------------------------------------

struct MadeBy {
  const char* name;
  Zlib zlib;
};

void PrintTo(const MadeBy& m, std::ostream* os) { *os << m.name; }

class GzipByZlib : public ::testing::TestWithParam<MadeBy> {};

TEST_P(GzipByZlib, ComesBackExpanded) {
  Zlib z = GetParam().zlib;
  z.windowBits += 16;
  const Bytes text = prose(150000, 7);
  const Bytes gz = compress(text, z);
  const Bytes block = cat({str("before "), gz, str(" after")});
  const Staged s = roundTrip(block);
  ASSERT_EQ(wrappers(s), std::vector<Wrapper>{Wrapper::gzip});
  EXPECT_EQ(s.output,
            cat({str("before "), Bytes(gz.begin(), gz.begin() + 10), text, str(" after")}));
}

INSTANTIATE_TEST_SUITE_P(Parameters, GzipByZlib,
                         ::testing::Values(MadeBy{"level1", {1}}, MadeBy{"level2", {2}},
                                           MadeBy{"level3", {3}}, MadeBy{"level4", {4}},
                                           MadeBy{"level5", {5}}, MadeBy{"level6", {6}},
                                           MadeBy{"level7", {7}}, MadeBy{"level8", {8}},
                                           MadeBy{"level9", {9}},
                                           MadeBy{"level9_memLevel9", {9, 15, 9}},
                                           MadeBy{"level6_filtered", {6, 15, 8, Z_FILTERED}}));

TEST(DeflateStage, GzipMembersWithNameCommentExtraAndHeaderCheck) {
  std::string name = "notes.txt", comment = "kept";
  Bytes extra = {'A', 'B', 2, 0, 7, 7};
  gz_header h{};
  h.name = reinterpret_cast<Bytef*>(name.data());
  h.comment = reinterpret_cast<Bytef*>(comment.data());
  h.extra = extra.data();
  h.extra_len = static_cast<uInt>(extra.size());
  h.hcrc = 1;
  h.os = 3;
  const Bytes a = prose(40000, 1), b = prose(30000, 2);
  const Bytes first = compress(a, {9, 31, 8, Z_DEFAULT_STRATEGY, &h});
  const Bytes second = compress(b, {1, 31});
  const Staged s = roundTrip(cat({first, second}));
  EXPECT_EQ(wrappers(s), (std::vector<Wrapper>{Wrapper::gzip, Wrapper::gzip}));
  EXPECT_EQ(s.output.size(), first.size() - s.recipes[0].packed - 8 + a.size() + second.size() -
                                 s.recipes[1].packed - 8 + b.size());
}

TEST(DeflateStage, ImageDataOverChunks) {
  Bytes pixels = prose(70000, 3);
  for (std::size_t i = 0; i < pixels.size(); i += 257) pixels[i] = 0;  // filter bytes
  for (const std::size_t chunk : {std::size_t{8192}, std::size_t{100000}}) {
    SCOPED_TRACE(chunk);
    const Bytes stream = compress(pixels, {6, 15, 8, Z_FILTERED});
    const Bytes png = pngLike(stream, chunk);
    const Staged s = roundTrip(png);
    ASSERT_EQ(wrappers(s), std::vector<Wrapper>{Wrapper::png});
    EXPECT_EQ(s.output.size(), png.size() - deflate::regionSize(s.recipes[0]) + pixels.size());
  }
}

TEST(DeflateStage, ZlibStreamAndZipEntries) {
  const Bytes a = prose(20000, 4), b = prose(50000, 5), c = prose(3000, 6);
  const Bytes zlibStream = compress(a, {5, 12});
  const Bytes zip =
      cat({zipEntry("stored.txt", 0, c, {}), zipEntry("packed.txt", 8, b, compress(b, {6, -15})),
           zipEntry("best.txt", 8, a, compress(a, {9, -15, 9})),
           str("PK\x01\x02 and the rest of the directory")});
  const Staged s = roundTrip(cat({zlibStream, zip}));
  EXPECT_EQ(wrappers(s), (std::vector<Wrapper>{Wrapper::zlib, Wrapper::none, Wrapper::none}));
}

// ---- Streams zlib does not make again ---------------------------------------------------

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

Bytes gunzip(const Bytes& gz) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, 31), Z_OK);
  Bytes out(64 << 20);
  s.next_in = const_cast<Bytef*>(gz.data());
  s.avail_in = static_cast<uInt>(gz.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

// The gzip program's member of `in` at `level`; empty when it is not on PATH.
Bytes gzipProgram(const Bytes& in, int level) {
  if (std::system("command -v gzip >/dev/null 2>&1") != 0) return {};
  const auto dir = std::filesystem::temp_directory_path();
  const std::string stem = "ornik-deflate-" +
                           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                           std::to_string(level);
  const auto plain = dir / (stem + ".txt"), packed = dir / (stem + ".gz");
  std::ofstream(plain, std::ios::binary)
      .write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
  const std::string command = "gzip -n -" + std::to_string(level) + " -c '" + plain.string() +
                              "' > '" + packed.string() + "'";
  Bytes out = std::system(command.c_str()) == 0 ? readFile(packed) : Bytes{};
  std::filesystem::remove(plain);
  std::filesystem::remove(packed);
  return out;
}

// Lines of phrases and words whose vocabulary changes every `segment` bytes:
// the gzip program ends its blocks where the statistics change.
Bytes pages(std::size_t n, std::size_t segment) {
  Bytes out;
  for (std::uint32_t seed = 20; out.size() < n; ++seed) {
    Bytes part = prose(segment, seed);
    std::mt19937 r(seed);
    for (std::size_t i = 0; i + 40 < part.size(); i += 100 + r() % 300) {
      // Repeats of a line, near and far.
      const std::size_t from = r() % (i + 1);
      for (std::size_t k = 0, len = 20 + r() % 20; k < len; ++k) part[i + k] = part[from + k];
    }
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(n);
  return out;
}

TEST(DeflateStage, GzipProgramMembersComeBackExpanded) {
  struct Case {
    std::string name;
    Bytes gz;
    bool own;  // zlib's deflate does not make it
  };
  std::vector<Case> cases;
  const std::filesystem::path fixtures = std::filesystem::path(VECTORS_DIR) / ".." / "deflate";
  for (const int level : {1, 6, 9}) {
    cases.push_back({"fixture -" + std::to_string(level),
                     readFile(fixtures / ("text-" + std::to_string(level) + ".gz")), level != 1});
  }
  const Bytes text = pages(200000, 30000);
  for (const int level : {1, 6, 9}) {
    Bytes gz = gzipProgram(text, level);
    if (!gz.empty()) cases.push_back({"made -" + std::to_string(level), std::move(gz), false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.gz.size(), 1000u);
    const Bytes block = cat({str("before "), c.gz, str(" after")});
    const Staged s = roundTrip(block);
    ASSERT_EQ(wrappers(s), std::vector<Wrapper>{Wrapper::gzip});
    EXPECT_EQ(s.output, cat({str("before "), Bytes(c.gz.begin(), c.gz.begin() + 10), gunzip(c.gz),
                             str(" after")}));
    if (c.own) {
      EXPECT_EQ(s.recipes[0].params.level, 0);
    }
  }
}

// Stored, fixed and dynamic blocks in one stream, and full flushes between:
// zlib's deflate of the whole makes none of it.
TEST(DeflateStage, StoredFixedAndDynamicBlocksComeBackExpanded) {
  const Bytes text = pages(60000, 20000);
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes gz(200000);
  z.next_out = gz.data();
  z.avail_out = static_cast<uInt>(gz.size());
  struct Piece {
    int level, strategy, flush;
  };
  const Piece pieces[] = {{6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH},
                          {0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH},
                          {6, Z_FIXED, Z_SYNC_FLUSH},
                          {9, Z_DEFAULT_STRATEGY, Z_FINISH}};
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      ASSERT_EQ(deflateParams(&z, pieces[i].level, pieces[i].strategy), Z_OK);
    }
    z.next_in = const_cast<Bytef*>(text.data() + i * 15000);
    z.avail_in = 15000;
    ASSERT_NE(::deflate(&z, pieces[i].flush), Z_STREAM_ERROR);
  }
  gz.resize(z.total_out);
  deflateEnd(&z);
  const Staged s = roundTrip(gz);
  ASSERT_EQ(wrappers(s), std::vector<Wrapper>{Wrapper::gzip});
  EXPECT_EQ(s.recipes[0].params.level, 0);
  EXPECT_EQ(s.output, cat({Bytes(gz.begin(), gz.begin() + 10), text}));
}

// Content whose every fourth byte starts the same three: each look-up walks
// the whole chain for matches of three or four bytes. Long chains would cost
// a reader hundreds of candidates a byte; the re-encoder keeps such a stream
// only on a row whose chains are short.
TEST(DeflateStage, ReencoderKeepsItsLookUpsWithinABudget) {
  std::mt19937 r(5);
  Bytes text;
  while (text.size() < 60000) {
    for (const char c : {'x', 'y', 'z'}) text.push_back(static_cast<std::uint8_t>(c));
    text.push_back(static_cast<std::uint8_t>(r()));
  }
  const Bytes raw = compress(text, {1, -15});
  deflate::Reencoder reencoder;
  std::uint64_t work = 0;
  deflate::MatcherSet set;
  std::vector<std::uint8_t> diff;
  // Differences of any size allowed: only the budget refuses.
  const std::uint8_t longChains[] = {9}, shortChains[] = {1};
  EXPECT_FALSE(reencoder.encode(raw, text, longChains, SIZE_MAX, work, set, diff));
  ASSERT_TRUE(reencoder.encode(raw, text, shortChains, SIZE_MAX, work, set, diff));
  EXPECT_LT(diff.size(), raw.size() / 8);
  Bytes out;
  ASSERT_TRUE(reencoder.remake(text, diff, set, static_cast<std::uint32_t>(raw.size()), out));
  EXPECT_EQ(out, raw);
  // Read on long chains the same differences are refused, nothing written.
  out.clear();
  EXPECT_FALSE(
      reencoder.remake(text, diff, {9, set.hashBits}, static_cast<std::uint32_t>(raw.size()), out));
  EXPECT_TRUE(out.empty());
}

// ---- Streams that stay as they are -----------------------------------------------------

TEST(DeflateStage, StreamsThatCannotBeRemadeStayAsTheyAre) {
  const Bytes text = prose(60000, 8);
  const Bytes gz = compress(text, {6, 31});
  Bytes damaged = gz;
  damaged[gz.size() / 2] ^= 0x10;
  const Bytes cut(gz.begin(), gz.end() - 20);  // its trailer and the last bytes of its stream
  const Bytes bomb = compress(Bytes(4 << 20, 0), {9, 31});
  // A window of 512 bytes: neither zlib's deflate of the whole nor our own
  // matcher, which looks further back, makes it without a difference every few bytes.
  const Bytes narrow = compress(text, {6, 9 + 16});
  const Bytes tiny = compress(str("short"), {6, 31});
  // The damaged member's stream may still inflate, to bytes its trailer does
  // not check: at most the raw stream is expanded, its trailer kept as it is.
  for (const Recipe& r : roundTrip(damaged).recipes) EXPECT_EQ(r.wrapper, Wrapper::none);
  const std::pair<const char*, const Bytes*> blocks[] = {
      {"cut", &cut}, {"bomb", &bomb}, {"narrow", &narrow}, {"tiny", &tiny}};
  for (const auto& [name, block] : blocks) {
    SCOPED_TRACE(name);
    const Staged s = roundTrip(*block);
    EXPECT_TRUE(s.recipes.empty());
    EXPECT_EQ(s.output, *block);
  }
}

TEST(DeflateStage, NoMoreThanTheBoundExpands) {
  const Bytes a = compress(prose(60000, 9), {6, 31}), b = compress(prose(60000, 10), {6, 31});
  const Bytes block = cat({a, b});
  // Room for one of the two expanded.
  auto writer = DeflateStage::encoder(static_cast<std::uint32_t>(block.size() + 70000));
  Bytes data = block, part;
  writer->encode(place, data, part);
  EXPECT_EQ(writer->stats().streams, 2u);
  EXPECT_EQ(writer->stats().remade, 1u);
  EXPECT_LE(data.size(), block.size() + 70000);
}

// ---- Forged recipes -----------------------------------------------------------------------

// Reads `recipe` as block 3's only recipe and restores it over `output`: the
// bytes it gave, or nothing when it was refused as damage naming the block.
std::optional<Bytes> restoreForged(const Recipe& recipe, const BlockPlace& where,
                                   const Bytes& output, std::uint32_t limit) {
  Bytes part;
  deflate::writeRecipes(std::vector<Recipe>{recipe}, part);
  auto reader = DeflateStage::decoder(limit);
  try {
    std::size_t taken = 0;
    std::uint32_t size = where.size;
    auto state = reader->parse(where, part, taken, size);
    Bytes data = output;
    data.resize(size);
    reader->restore(where, *state, data);
    return data;
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::checksumMismatch);
    EXPECT_NE(std::string(e.what()).find("block 3 (content bytes from 1000)"), std::string::npos)
        << e.what();
    return std::nullopt;
  }
}

TEST(DeflateStage, ForgedRecipesAreDamageInTheirBlock) {
  const Bytes text = prose(80000, 11);
  const Bytes block = cat({str("x"), compress(text, {6, 31}), str("y")});
  const Staged good = roundTrip(block);
  ASSERT_EQ(good.recipes.size(), 1u);
  // A forgery the stage does not see makes other bytes, which the block check
  // catches; none may give the block back.
  struct Forgery {
    const char* name;
    void (*forge)(Recipe&);
    bool seen;
  };
  const Forgery forgeries[] = {
      {"another level", [](Recipe& r) { r.params.level = 1; }, true},
      {"one packed byte more", [](Recipe& r) { ++r.packed; }, true},
      {"one packed byte less", [](Recipe& r) { --r.packed; }, true},
      {"the stream later", [](Recipe& r) { ++r.gap; }, false},
      {"more expanded bytes than the block", [](Recipe& r) { r.expanded += 1 << 20; }, true},
      {"past the ratio", [](Recipe& r) { r.packed = r.expanded / 100; }, true},
      {"image data at the block's start",
       [](Recipe& r) {
         r.wrapper = Wrapper::png;
         r.gap = 0;
         r.first = 4;
         r.chunk = 1000;
       },
       true}};
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.name);
    Recipe r = good.recipes[0];
    f.forge(r);
    BlockPlace where = place;
    where.size = static_cast<std::uint32_t>(block.size());
    if (const std::optional<Bytes> data = restoreForged(r, where, good.output, limit)) {
      EXPECT_NE(*data, block);
      EXPECT_FALSE(f.seen) << "restored " << (*data == block ? "the block" : "other bytes");
    }
  }
  // Parts that cannot be read.
  for (const Bytes& part : {Bytes{1, 0}, Bytes{9, 0, 0, 0, 1}, Bytes{4, 0, 0, 0, 1, 1, 1, 0x76}}) {
    std::size_t taken = 0;
    std::uint32_t size = 100;
    EXPECT_THROW(DeflateStage::decoder(limit)->parse(place, part, taken, size), Error);
  }
}

TEST(DeflateStage, ForgedDifferencesAreDamageInTheirBlock) {
  const Bytes gz = readFile(std::filesystem::path(VECTORS_DIR) / ".." / "deflate" / "text-9.gz");
  const Bytes block = cat({str("x"), gz, str("y")});
  const Staged good = roundTrip(block);
  ASSERT_EQ(good.recipes.size(), 1u);
  ASSERT_EQ(good.recipes[0].params.level, 0);
  // Difference data: blocks (type, count, a dynamic one's header), then the
  // differences (tokens since the one before, 0 or length - 2, distance).
  struct Forgery {
    const char* name;
    Bytes diff;
    std::uint8_t row = 9;
  };
  const Forgery forgeries[] = {
      {"a difference past the symbols", {1, 1, 3, 1, 7, 0}},
      {"more differences than symbols", {1, 1, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a distance past the window", {1, 1, 3, 1, 0, 5, 0x81, 0x80, 0x02}},
      {"a length past the longest", {1, 1, 3, 1, 0, 0x81, 0x02, 1}},
      {"a match before the stream", {1, 1, 1, 1, 0, 1, 5}},
      {"a header with too many codes", {1, 2, 3, 26, 0x1F, 0, 0, 0}},
      {"a header cut short", {1, 2, 3, 40, 0x1F, 0}},
      {"a stored block too long", {1, 0, 0xFF, 0xFF, 0x04, 0}},
      {"no blocks", {0, 0}},
      {"bytes left over", {1, 1, 3, 0, 0}},
      {"a matcher we have not", good.recipes[0].diff, 10},
      {"the stream's differences dropped",
       {Bytes(good.recipes[0].diff.begin(), good.recipes[0].diff.end() - 8)}}};
  BlockPlace where = place;
  where.size = static_cast<std::uint32_t>(block.size());
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.name);
    Recipe r = good.recipes[0];
    r.diff = f.diff;
    r.row = f.row;
    if (const std::optional<Bytes> data = restoreForged(r, where, good.output, limit)) {
      ADD_FAILURE() << "restored " << (*data == block ? "the block" : "other bytes");
    }
  }
}

// ---- In a payload chain -------------------------------------------------------------------

TEST(DeflateStage, InAPayloadChainTheCodecSeesTheText) {
  const Bytes text = prose(60000, 12);
  const Bytes block = cat({compress(text, {9, 31}), text});
  const BlockPlace where{0, 0, static_cast<std::uint32_t>(block.size()), true};
  std::size_t sizes[2] = {};
  for (const bool staged : {false, true}) {
    PayloadChain writer(Variant::ornik4, 0), reader(Variant::ornik4, 0);
    if (staged) {
      writer.add(DeflateStage::encoder(limit));
      reader.add(DeflateStage::decoder(limit));
    }
    Bytes content = block, payload;
    writer.encode(where, content, 1, payload, {});
    DecodedBlock decoded = reader.decode(where, payload, {});
    reader.restore(where, decoded);
    EXPECT_EQ(decoded.data, block);
    sizes[staged] = payload.size();
  }
  // The copy of the text costs next to nothing once the codec sees it twice.
  EXPECT_LT(sizes[1] * 3, sizes[0] * 2);
}

}  // namespace
}  // namespace ornik::stages
