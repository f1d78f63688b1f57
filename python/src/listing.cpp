// What listing gives: FrameInfo and BlockInfo, read-only, with their
// repr and pickling.
#include <cstdint>
#include <string>
#include <vector>

#include "binding.hpp"

namespace ornik::python {

namespace {

// A skippable frame shows only the four fields that have meaning for it. Neither form shows
// content_checksum or blocks.
std::string frameRepr(const ornik::FrameInfo& f) {
  if (f.skippable) {
    return "FrameInfo(skippable=True, type=" + std::to_string(f.type) +
           ", position=" + std::to_string(f.position) +
           ", frame_size=" + std::to_string(f.frameSize) + ")";
  }
  // Stages appear as the repr of the tuple of names that stageNameTuple gives. An empty stage set
  // shows as ().
  return "FrameInfo(codec='" + std::string(codecName(f.codec)) +
         "', memory_option=" + std::to_string(f.memoryOption) +
         ", block_size=" + std::to_string(f.blockSize) +
         ", window_log=" + std::to_string(f.windowLog) +
         ", bent_references=" + (f.bentReferences ? "True" : "False") +
         ", coded_sections=" + (f.codedSections ? "True" : "False") +
         ", stages=" + std::string(py::repr(stageNameTuple(f.stages))) +
         ", position=" + std::to_string(f.position) +
         ", frame_size=" + std::to_string(f.frameSize) +
         ", content_size=" + std::to_string(f.contentSize) +
         ", block_count=" + std::to_string(f.blockCount) + ")";
}

}  // namespace

// Both classes are read-only from Python, and pickling is their only way to be rebuilt.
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
             // Fields appear in the order the unpickler's tuple uses.
             return "BlockInfo(compressed_size=" + std::to_string(b.compressedSize) +
                    ", size=" + std::to_string(b.size) + ", offset=" + std::to_string(b.offset) +
                    ", position=" + std::to_string(b.position) + ")";
           })
      .def(py::pickle(
          [](const ornik::BlockInfo& b) {
            // The tuple's order must match the indexes read back just below.
            return py::make_tuple(b.compressedSize, b.size, b.offset, b.position);
          },
          [](const py::tuple& t) {
            // The braces fill BlockInfo's members in declaration order. A value too large for
            // uint32 fails the cast instead of wrapping.
            return ornik::BlockInfo{t[0].cast<std::uint32_t>(), t[1].cast<std::uint32_t>(),
                                    t[2].cast<std::uint64_t>(), t[3].cast<std::uint64_t>()};
          }));

  // level reads the same field as memory_option.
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
      .def_readonly("window_log", &ornik::FrameInfo::windowLog,
                    "The long-range window as log2 of bytes, or 0 for none.")
      .def_readonly("bent_references", &ornik::FrameInfo::bentReferences,
                    "True when the frame's references may bend.")
      .def_readonly("coded_sections", &ornik::FrameInfo::codedSections,
                    "True when the frame's references' sections are arithmetic-coded.")
      .def_property_readonly(
          "stages", [](const ornik::FrameInfo& f) { return stageNameTuple(f.stages); },
          "The stages the frame was written with, a tuple of names from STAGES.")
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
            // New fields go at the end: older pickles lack them.
            return py::make_tuple(f.skippable, f.type, codecName(f.codec), f.memoryOption,
                                  f.blockSize, f.position, f.frameSize, f.contentSize,
                                  f.contentChecksum, f.blockCount, f.blocks, f.windowLog,
                                  f.bentReferences, f.codedSections, f.stages);
          },
          [](const py::tuple& t) {
            // Fields that a shorter tuple lacks keep their default values.
            ornik::FrameInfo f;
            f.skippable = t[0].cast<bool>();
            f.type = t[1].cast<int>();
            // The codec comes back by name through codecArg, so a name this build does not know is
            // refused as codecArg refuses it.
            f.codec = codecArg(t[2]);
            f.memoryOption = t[3].cast<int>();
            f.blockSize = t[4].cast<std::uint32_t>();
            f.position = t[5].cast<std::uint64_t>();
            f.frameSize = t[6].cast<std::uint64_t>();
            f.contentSize = t[7].cast<std::uint64_t>();
            f.contentChecksum = t[8].cast<std::uint64_t>();
            f.blockCount = t[9].cast<std::uint64_t>();
            // Each element must already be a BlockInfo, as the pickle tuple holds them.
            f.blocks = t[10].cast<std::vector<ornik::BlockInfo>>();
            // An 11-field tuple has no window_log; 12 to 14 fields give only window_log.
            if (t.size() > 11) f.windowLog = t[11].cast<int>();
            // The three later fields are read only when all 15 are there, so a partial set never
            // mixes read and default values.
            if (t.size() > 14) {
              f.bentReferences = t[12].cast<bool>();
              f.codedSections = t[13].cast<bool>();
              f.stages = t[14].cast<unsigned>();
            }
            return f;
          }));
}

}  // namespace ornik::python
