/*
 * Builds one compile-time row per codec from its predictor's constants and two factory functions,
 * then answers look-ups by variant number, stream identification byte or name. Static asserts
 * check that the rows are numbered 1, 2, 3 in table order and line up with CodecPredictors, which
 * findCodecRow's rows[n - 1] indexing relies on. The public CodecInfo look-ups read publicInfos, a
 * copy of the rows' infos kept in the same order, so a row and its CodecInfo share an index.
 */
#include "codec/codec_table.hpp"

#include <algorithm>
#include <string>

#include "codec/body_coding.hpp"
#include "codec/codec_list.hpp"
#include "codec/container.hpp"

namespace ornik {
namespace {

// One instantiation per predictor, so its address can fill the row's function pointer and
// rowsFollow can compare that address against the list.
template <typename Predictor>
std::unique_ptr<BodyEncoding> encodingFor(int memoryOption, int threads, std::uint64_t length,
                                          OutputSink& sink) {
  return std::make_unique<BodyEncodingFor<Predictor>>(memUnitFor(memoryOption), threads, length,
                                                      sink);
}

// The decoding twin takes no thread count, unlike encodingFor.
template <typename Predictor>
std::unique_ptr<BodyDecoding> decodingFor(int memoryOption, std::uint64_t length,
                                          InputSource& source) {
  return std::make_unique<BodyDecodingFor<Predictor>>(memUnitFor(memoryOption), length, source);
}

// Zero for a predictor that is not a TwoStagePredictor, so a row's twoStageBytes is non-zero only
// where the pipeline's batches (batch count times batch bytes times one plus the message bytes per
// byte) can exist.
template <BitPredictor Predictor>
constexpr std::uint64_t twoStageBytesOf() {
  if constexpr (TwoStagePredictor<Predictor>) {
    return pipelineBytes<Predictor>;
  } else {
    return 0;
  }
}

// A codec's row: what the public listing says of it, and the rest from its
// predictor.
template <BitPredictor Predictor>
constexpr CodecRow rowFor(CodecInfo info, std::uint8_t streamId = headerMagic[2]) {
  // Braced in the order of CodecRow's fields. The stream byte defaults to headerMagic[2], which
  // ornik4 and ornik4b share; ornik5 passes its own.
  return {info,
          streamId,
          Predictor::memUnits,
          Predictor::fixedModelBytes,
          Predictor::initialModelBytes,
          twoStageBytesOf<Predictor>(),
          encodingFor<Predictor>,
          decodingFor<Predictor>};
}

// In the order of their numbers, which are those of Codec and of a frame's
// codec byte.
constexpr CodecRow rows[] = {
    rowFor<ornik4::Predictor>({Codec::ornik4, "ornik4", ".ok4", true}),
    rowFor<ornik4b::Predictor>({Codec::ornik4b, "ornik4b", ".ok4b", true}),
    rowFor<ornik5::Predictor>({Codec::ornik5, "ornik5", ".ok5", false}, ornik5StreamId),
};

// For example, the third row must carry variant 3; a row inserted out of place fails the build
// instead of being found under the wrong number.
constexpr bool numberedInOrder() {
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    if (static_cast<std::size_t>(rows[i].info.variant) != i + 1) return false;
  }
  return true;
}
static_assert(numberedInOrder(), "codec numbers run 1, 2, ... in the table's order");

// Row i codes with the predictor at place i of CodecPredictors.
template <typename... Predictors>
constexpr bool rowsFollow(PredictorList<Predictors...>) {
  std::size_t i = 0;
  // The size test short-circuits first, so rows[i] is never read past its end. The && fold
  // evaluates left to right, so i++ visits rows 0, 1, 2 in list order and stops at the first
  // mismatch.
  return sizeof...(Predictors) == std::size(rows) &&
         ((rows[i++].makeEncoding == &encodingFor<Predictors>)&&...);
}
static_assert(rowsFollow(CodecPredictors{}), "the rows follow CodecPredictors");

// The public look-ups read the rows' CodecInfo in place.
struct PublicInfos {
  CodecInfo items[std::size(rows)];
  // Value-initialises items first because a constexpr constructor must leave every member
  // initialised before the loop fills it. The copy gives codecs() one contiguous array of
  // CodecInfo to span.
  constexpr PublicInfos() : items{} {
    for (std::size_t i = 0; i < std::size(rows); ++i) items[i] = rows[i].info;
  }
};
constexpr PublicInfos publicInfos;

}  // namespace

// Two rows can share a stream byte (ornik4 and ornik4b), so any match is enough.
bool isStreamId(std::uint8_t id) noexcept {
  return std::any_of(std::begin(rows), std::end(rows),
                     [id](const CodecRow& row) { return row.streamId == id; });
}

const CodecRow* findCodecRow(Variant variant) noexcept {
  // A negative value turns into a huge size_t and 0 fails the lower bound, so both give nullptr;
  // variant 3 gives rows[2].
  const auto number = static_cast<std::size_t>(static_cast<int>(variant));
  return number >= 1 && number <= std::size(rows) ? &rows[number - 1] : nullptr;
}

const CodecRow& codecRow(Variant variant) {
  const CodecRow* row = findCodecRow(variant);
  if (row == nullptr) {
    // For example "Invalid parameter: codec 7".
    throw Error(ErrorCode::badParameter, std::string(errorMessage(ErrorCode::badParameter)) +
                                             ": codec " +
                                             std::to_string(static_cast<int>(variant)));
  }
  return *row;
}

std::span<const CodecInfo> codecs() noexcept { return publicInfos.items; }

const CodecInfo* findCodec(Variant variant) noexcept {
  const CodecRow* row = findCodecRow(variant);
  // The row's offset in rows is also its index in publicInfos, because the items were copied in
  // row order.
  return row != nullptr ? &publicInfos.items[row - rows] : nullptr;
}

// The comparison is exact and case-sensitive; the first matching name wins, and nullptr is
// returned when none matches.
const CodecInfo* findCodec(std::string_view name) noexcept {
  for (const CodecInfo& info : publicInfos.items) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

}  // namespace ornik
