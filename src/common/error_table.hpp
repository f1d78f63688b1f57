// The one list of errors: each code's C++ name, C name, number and message.
// The public enums (ornik.hpp, ornik.h) are checked against it at compile
// time; the messages and the names bindings show are made from it. A new
// error is one row here and its line in each public enum.
#pragma once

#define ORNIK_ERROR_TABLE(X)                                                                   \
  X(ok, ORNIK_OK, 0, "")                                                                       \
  X(badHeader, ORNIK_BAD_HEADER, 1, "Not a ornik4 file")                                       \
  X(badOption, ORNIK_BAD_OPTION, 2, "Bad memory option (not 0..9)")                            \
  X(badSize, ORNIK_BAD_SIZE, 3, "Bad file size")                                               \
  X(tooBig, ORNIK_TOO_BIG, 4, "input file too big")                                            \
  X(truncated, ORNIK_TRUNCATED, 5, "Compressed data is truncated")                             \
  X(trailingData, ORNIK_TRAILING_DATA, 6, "Trailing data after compressed data")               \
  X(inputChanged, ORNIK_INPUT_CHANGED, 7, "Input file changed while it was read")              \
  X(outOfMemory, ORNIK_OUT_OF_MEMORY, 8, "out of memory")                                      \
  X(memoryLimit, ORNIK_MEMORY_LIMIT, 9, "Compressed data needs more memory than allowed")      \
  X(cancelled, ORNIK_CANCELLED, 10, "Cancelled")                                               \
  X(readFailed, ORNIK_READ_FAILED, 11, "read failed")                                          \
  X(writeFailed, ORNIK_WRITE_FAILED, 12, "write failed")                                       \
  X(bufferTooSmall, ORNIK_BUFFER_TOO_SMALL, 13, "Output buffer too small")                     \
  X(notAFrame, ORNIK_NOT_A_FRAME, 14, "Not a ornik frame")                                     \
  X(plainStream, ORNIK_PLAIN_STREAM, 15, "A plain stream, not a frame")                        \
  X(unsupportedVersion, ORNIK_UNSUPPORTED_VERSION, 16, "Frame needs a newer version of ornik") \
  X(unknownCodec, ORNIK_UNKNOWN_CODEC, 17, "Unknown codec")                                    \
  X(damagedHeader, ORNIK_DAMAGED_HEADER, 18, "Damaged frame header")                           \
  X(checksumMismatch, ORNIK_CHECKSUM_MISMATCH, 19, "Compressed data fails its check")          \
  X(badParameter, ORNIK_BAD_PARAMETER, 20, "Invalid parameter")                                \
  X(notSeekable, ORNIK_NOT_SEEKABLE, 21, "input is not seekable")                              \
  X(misuse, ORNIK_MISUSE, 22, "Codec used out of order")
