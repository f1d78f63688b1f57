/* ornik: the C interface, for C programs and bindings from other languages.
 *
 * A thin layer over the C++ library (ornik/ornik.hpp, ornik/frame.hpp): the
 * same formats and the same bytes. Frames are the everyday format: checked,
 * naming their codec, of any size, coded on every core. Plain streams are
 * the bare format of one codec, with no check; the caller must remember the
 * codec that wrote one.
 *
 * Conventions:
 * - Every call that can fail returns an ornik_error: ORNIK_OK (0) or the
 *   reason; ornik_error_message() gives its text. No call aborts, throws or
 *   prints. A NULL handle, or NULL where a pointer is required, is
 *   ORNIK_MISUSE. For ORNIK_READ_FAILED and ORNIK_WRITE_FAILED errno holds
 *   the system's reason when there is one.
 * - Results come through out-parameters, which are written on success (and
 *   set to 0 or NULL on failure).
 * - Handles are opaque, made by a *_new call and released by the matching
 *   *_free call (which accepts NULL).
 * - Thread safety: calls on different handles, and calls that take no
 *   handle, may run on any threads at once. One handle must not be used from
 *   two threads at once, but may move between threads. The library may run
 *   worker threads of its own; the progress callback always runs on the
 *   thread that made the call.
 */
#ifndef ORNIK_ORNIK_H
#define ORNIK_ORNIK_H

#include <stddef.h>
#include <stdint.h>

#include "ornik/version.h"

#if defined(_WIN32)
#if defined(ORNIK_BUILDING_SHARED)
#define ORNIK_C_API __declspec(dllexport)
#else
#define ORNIK_C_API
#endif
#else
#define ORNIK_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Errors ------------------------------------------------------------- */

/* One value per failure; the values and order are those of ornik::ErrorCode
 * and never change. The comment gives ornik_error_message(). */
typedef enum ornik_error {
  ORNIK_OK = 0,
  ORNIK_BAD_HEADER,          /* "Not a ornik4 file" */
  ORNIK_BAD_OPTION,          /* "Bad memory option (not 0..9)" */
  ORNIK_BAD_SIZE,            /* "Bad file size" */
  ORNIK_TOO_BIG,             /* "input file too big": a plain stream over
                                2,147,483,646 bytes */
  ORNIK_TRUNCATED,           /* "Compressed data is truncated" */
  ORNIK_TRAILING_DATA,       /* "Trailing data after compressed data" */
  ORNIK_INPUT_CHANGED,       /* "Input file changed while it was read" */
  ORNIK_OUT_OF_MEMORY,       /* "out of memory" */
  ORNIK_MEMORY_LIMIT,        /* "Compressed data needs more memory than allowed" */
  ORNIK_CANCELLED,           /* "Cancelled": the progress callback returned 0 */
  ORNIK_READ_FAILED,         /* "read failed" */
  ORNIK_WRITE_FAILED,        /* "write failed" */
  ORNIK_BUFFER_TOO_SMALL,    /* "Output buffer too small" */
  ORNIK_NOT_A_FRAME,         /* "Not a ornik frame" */
  ORNIK_PLAIN_STREAM,        /* "A plain stream, not a frame" */
  ORNIK_UNSUPPORTED_VERSION, /* "Frame needs a newer version of ornik" */
  ORNIK_UNKNOWN_CODEC,       /* "Unknown codec" */
  ORNIK_DAMAGED_HEADER,      /* "Damaged frame header" */
  ORNIK_CHECKSUM_MISMATCH,   /* "Compressed data fails its check" */
  ORNIK_BAD_PARAMETER,       /* "Invalid parameter": an option out of range */
  ORNIK_NOT_SEEKABLE,        /* "input is not seekable" */
  ORNIK_MISUSE               /* "Codec used out of order": a NULL handle or
                                pointer, or a call the handle's state does
                                not allow */
} ornik_error;

/* The message of a code: a static string, "" for ORNIK_OK, "unknown error"
 * for a value outside the enum. */
ORNIK_C_API const char* ornik_error_message(ornik_error code);

/* ---- Version ------------------------------------------------------------- */

/* The version of the library that is linked, "MAJOR.MINOR.PATCH" and
 * MAJOR * 10000 + MINOR * 100 + PATCH (ORNIK_VERSION_STRING and
 * ORNIK_VERSION_NUMBER give the one compiled against). */
ORNIK_C_API const char* ornik_version(void);
ORNIK_C_API int ornik_version_number(void);

/* ---- Options ------------------------------------------------------------- */

/* The codecs; the values are those a frame stores, and run 1, 2, ... with no
 * gap: ornik_codec_name() names each and gives NULL past the last. */
typedef enum ornik_codec {
  ORNIK_CODEC_ORNIK4 = 1,
  ORNIK_CODEC_ORNIK4B = 2,
  ORNIK_CODEC_ORNIK5 = 3
} ornik_codec;

/* The codec's name ("ornik4"), as options and listings spell it; NULL for a
 * value that is no codec. */
ORNIK_C_API const char* ornik_codec_name(ornik_codec codec);

/* Uncompressed bytes done so far of the total (0 when the total is not
 * known); return nonzero to go on, 0 to stop the call with ORNIK_CANCELLED.
 * Called about every 64 KiB and once at the end, on the caller's thread. */
typedef int (*ornik_progress_fn)(uint64_t done, uint64_t total, void* user);

/* Start from ornik_options_init(); passing NULL for options means those
 * defaults. Restoring a frame takes codec, memory option and block size from
 * the frame; restoring a plain stream needs the codec that wrote it.
 *
 * A value out of range, a value that is no codec, and a reserved field that
 * is not zero are ORNIK_BAD_PARAMETER (a memory option out of range is
 * ORNIK_BAD_OPTION), reported before anything is written. */
typedef struct ornik_options {
  ornik_codec codec;          /* ORNIK_CODEC_ORNIK4 */
  int memory_option;          /* 5: 0..9, a model of 3 * 2^N MiB + 6.3 MiB,
                                 needed again to restore; a frame whose
                                 content ends within its first block takes
                                 the smallest option N, never above this,
                                 with at most 2^(N+16) bytes */
  int threads;                /* 0: chosen from the cores and memory; frames:
                                 1..256 workers; plain: 1, or 2 to run the model
                                 ahead on a second thread. Never changes the
                                 bytes. */
  uint32_t block_size;        /* 0: 64 MiB; frames: 1 MiB..0x7FFFFFFE */
  uint64_t memory_limit;      /* a hard limit on the run (frames: fewer
                                 threads first, then ORNIK_MEMORY_LIMIT; plain
                                 restore: refuse a bigger model). 0: none when
                                 compressing; when restoring, the default: the
                                 larger of 1 GiB and a quarter of the memory
                                 there is. UINT64_MAX: none. */
  ornik_progress_fn progress; /* NULL: none */
  void* progress_user;        /* handed to progress */
  /* Room for options to come, whose zero will mean what the library does
     today, so that the size of the struct never changes: leave them zero.
     window_log and bent_references took the place of the first reserved
     value, stages and coded_sections that of the second. */
  void* reserved_pointers[4];
  /* 0: none (the default). Frames: ORNIK_WINDOW_LOG_MIN..ORNIK_WINDOW_LOG_MAX,
     long-range references: repeats up to 2^window_log bytes back, across
     blocks too, are coded as references. Restoring such a frame needs this
     version or a later one, and holds up to the window of content. Plain
     streams have none. */
  int window_log;
  /* 0: references only where the content repeats exactly (the default).
     1, with a window: they may also bend, covering content equal to earlier
     content but for scattered bytes (a program's next release), coded as the
     differences; restoring such a frame needs a reader of bent references
     (this version or a later one). */
  int bent_references;
  /* 0: none (the default). Frames: a set of ORNIK_STAGE_ bits, stages that
     undo what hides structure in the content before it is coded; restoring
     such a frame needs this version or a later one. Plain streams have none. */
  unsigned stages;
  /* 0: the references' sections as plain numbers (the default). 1, with a
     window: arithmetic-coded, smaller where there are many references (the
     ornik command codes them whenever it writes references); restoring such
     a frame needs a reader of coded sections (this version or a later one). */
  int coded_sections;
  uint64_t reserved_values[2];
} ornik_options;

/* Branch addresses in linked x86-64 programs (ELF executables and shared
 * objects found in the content; never relocatable objects). */
#define ORNIK_STAGE_X86 1u
/* Deflate streams (gzip members, zlib streams, PNG image data, zip entries)
 * that zlib makes again exactly, coded as their expanded bytes. */
#define ORNIK_STAGE_DEFLATE 2u
/* Every stage this version has, as the ornik command uses by default. */
#define ORNIK_STAGES_ALL (ORNIK_STAGE_X86 | ORNIK_STAGE_DEFLATE)

/* The long-range window, as log2 of bytes: the range of window_log, and the
 * window the ornik command uses by default (512 MiB). */
#define ORNIK_WINDOW_LOG_MIN 20
#define ORNIK_WINDOW_LOG_MAX 32
#define ORNIK_WINDOW_LOG_DEFAULT 29

/* Fills *options with the defaults above, the reserved fields zero. */
ORNIK_C_API void ornik_options_init(ornik_options* options);

/* ---- One-shot calls over memory ------------------------------------------ */

/* Largest frame input_size bytes can make with this block size (0: the
 * default): a destination this large always suffices. UINT64_MAX when the
 * bound does not fit 64 bits, 0 for a block size out of range. */
ORNIK_C_API uint64_t ornik_frame_compress_bound(uint64_t input_size, uint32_t block_size);

/* Largest plain stream of input_size bytes, header included. A worst case,
 * far above the usual size. UINT64_MAX when it does not fit 64 bits. */
ORNIK_C_API uint64_t ornik_compress_bound(uint64_t input_size);

/* Compresses src into one frame in dst; *written is the frame's size.
 * ORNIK_BUFFER_TOO_SMALL when it does not fit (dst then holds part of a
 * frame). src may be NULL when src_size is 0. */
ORNIK_C_API ornik_error ornik_frame_compress(const void* src, size_t src_size, void* dst,
                                             size_t dst_capacity, size_t* written,
                                             const ornik_options* options);

/* Restores every frame of src (skippable frames are skipped) into dst;
 * *written is the content's size. src must end with a whole frame: bytes
 * after it are ORNIK_TRAILING_DATA. ORNIK_BUFFER_TOO_SMALL, before decoding,
 * when the content does not fit (ornik_frame_content_size tells). Only
 * memory_limit, threads and progress of the options count. */
ORNIK_C_API ornik_error ornik_frame_decompress(const void* src, size_t src_size, void* dst,
                                               size_t dst_capacity, size_t* written,
                                               const ornik_options* options);

/* The content size of the frames in src, from their footers: nothing is
 * decoded. */
ORNIK_C_API ornik_error ornik_frame_content_size(const void* src, size_t src_size,
                                                 uint64_t* content_size);

/* Compresses src (at most 2,147,483,646 bytes) into one plain stream with
 * the codec and memory option of the options; as ornik_frame_compress. */
ORNIK_C_API ornik_error ornik_compress(const void* src, size_t src_size, void* dst,
                                       size_t dst_capacity, size_t* written,
                                       const ornik_options* options);

/* Restores one plain stream, which must fill src exactly, with the codec of
 * the options (the stream does not name it: another codec restores wrong
 * bytes without an error). ORNIK_BUFFER_TOO_SMALL, before decoding, when the
 * length in its header does not fit. */
ORNIK_C_API ornik_error ornik_decompress(const void* src, size_t src_size, void* dst,
                                         size_t dst_capacity, size_t* written,
                                         const ornik_options* options);

/* The restored length a plain stream's header records, and its memory
 * option (memory_option may be NULL). */
ORNIK_C_API ornik_error ornik_content_size(const void* src, size_t src_size, uint64_t* content_size,
                                           int* memory_option);

/* ---- Streaming frames ----------------------------------------------------- */

/* The caller's buffers. Each coding call reads from next_in and writes to
 * next_out, advancing them, lowering avail_in and avail_out and raising
 * total_in and total_out by the bytes taken and given. The caller may point
 * them anywhere between calls; the codec keeps no pointer into them. A call
 * makes progress only with avail_out > 0. Start with all fields zero
 * (memset, or ORNIK_STREAM_INIT). */
typedef struct ornik_stream {
  const uint8_t* next_in;
  size_t avail_in;
  uint64_t total_in;
  uint8_t* next_out;
  size_t avail_out;
  uint64_t total_out;
  /* Room for later use, as in ornik_options: leave them zero, else every
     call returns ORNIK_BAD_PARAMETER. */
  void* reserved_pointers[2];
  uint64_t reserved_values[2];
} ornik_stream;

#define ORNIK_STREAM_INIT                          \
  {                                                \
    NULL, 0, 0, NULL, 0, 0, {NULL, NULL}, { 0, 0 } \
  }

typedef enum ornik_action {
  ORNIK_RUN = 0,   /* more input may follow */
  ORNIK_FINISH = 1 /* next_in/avail_in holds the last of the input; call
                      again with ORNIK_FINISH and the same next_in/avail_in
                      as the call left them, until stream end */
} ornik_action;

/* Writes one frame of content handed over in pieces; no length is needed up
 * front.
 *
 * ornik_frame_encode takes input and gives output as far as it can: it
 * returns when all input is taken and nothing is left to give, or when the
 * output is full (output not yet given is kept and comes first next call).
 * Output comes block by block as blocks are coded, so with ORNIK_RUN it may
 * give nothing for a long while. Stream end (*stream_end set to 1) means the
 * whole frame has been given: the call that reports it gave the last byte,
 * and the encoder has nothing more to do. Until then *stream_end is 0.
 *
 * After ORNIK_FINISH, ORNIK_RUN or a change to avail_in is ORNIK_MISUSE; an
 * action that is neither, or a stream whose reserved fields are not zero, is
 * ORNIK_BAD_PARAMETER; the encoder goes on after both. Any other failure is
 * final: the call and every later one return it, and the frame is unusable.
 * The options are checked by ornik_frame_encoder_new. stream_end may be
 * NULL. */
typedef struct ornik_frame_encoder ornik_frame_encoder;

ORNIK_C_API ornik_error ornik_frame_encoder_new(const ornik_options* options,
                                                ornik_frame_encoder** encoder);
ORNIK_C_API ornik_error ornik_frame_encode(ornik_frame_encoder* encoder, ornik_stream* stream,
                                           ornik_action action, int* stream_end);
ORNIK_C_API void ornik_frame_encoder_free(ornik_frame_encoder* encoder);

/* Restores frames handed over in pieces, a block at a time as its check
 * passes: a caller is never given bytes that failed their check. It needs no
 * seeking. Options: memory_limit, threads and progress.
 *
 * By default every byte of input belongs to the frames (frames follow each
 * other in a file), and the stream ends only after ORNIK_FINISH, once the
 * input has ended on a whole frame and all content has been given.
 *
 * With ORNIK_DECODE_SINGLE_FRAME the decoder stops after the first data
 * frame: stream end comes as soon as that frame is checked and given, even
 * with ORNIK_RUN, and the bytes after it stay in next_in/avail_in for the
 * caller's own use.
 *
 * On a failure the content checked before it is given first: calls return
 * ORNIK_OK while handing it out, then the error, which is final (every later
 * call returns it). The call that returns it may have given output; those
 * bytes are good. After ORNIK_FINISH, ORNIK_RUN or a change to avail_in is
 * ORNIK_MISUSE, and a bad action or reserved field ORNIK_BAD_PARAMETER, as
 * for the encoder (the decoder goes on). ornik_frame_decoder_new checks the
 * options and the flags (ORNIK_BAD_PARAMETER for an unknown flag). stream_end
 * may be NULL. */
typedef struct ornik_frame_decoder ornik_frame_decoder;

#define ORNIK_DECODE_SINGLE_FRAME 1u

ORNIK_C_API ornik_error ornik_frame_decoder_new(const ornik_options* options, unsigned flags,
                                                ornik_frame_decoder** decoder);
ORNIK_C_API ornik_error ornik_frame_decode(ornik_frame_decoder* decoder, ornik_stream* stream,
                                           ornik_action action, int* stream_end);
ORNIK_C_API void ornik_frame_decoder_free(ornik_frame_decoder* decoder);

/* ---- Listing frames without decoding --------------------------------------- */

typedef struct ornik_block_info {
  uint32_t compressed_size; /* bytes of the block's plain stream */
  uint32_t size;            /* content bytes */
  uint64_t offset;          /* of its first byte in the frame's content */
  uint64_t position;        /* of its block header in the file */
} ornik_block_info;

typedef struct ornik_frame_info {
  int skippable;     /* 1: a skippable frame; only type, position and
                        frame_size count */
  int type;          /* skippable frames: their type byte */
  ornik_codec codec; /* data frames: */
  int memory_option;
  uint32_t block_size;
  uint64_t position;   /* of the frame's first byte in the file */
  uint64_t frame_size; /* bytes of the whole frame */
  uint64_t content_size;
  uint64_t content_checksum; /* XXH64 of the content */
  uint64_t block_count;      /* entries of blocks */
  const ornik_block_info* blocks;
} ornik_frame_info;

/* Frames first to last, in one allocation that the list owns: every pointer
 * in it stays valid until ornik_frame_list_free. */
typedef struct ornik_frame_list {
  size_t frame_count;
  const ornik_frame_info* frames;
} ornik_frame_list;

/* Lists the frames of a file without decoding: a buffer or seekable file is
 * read backwards from its end through each frame's footer and index, a pipe
 * forward block header by block header. Every header, index and footer is
 * checked. On success *list is the caller's, to free. */
ORNIK_C_API ornik_error ornik_list_frames(const void* src, size_t src_size,
                                          ornik_frame_list** list);
/* From the current position of fd to its end; fd stays open. */
ORNIK_C_API ornik_error ornik_list_frames_fd(int fd, ornik_frame_list** list);
ORNIK_C_API ornik_error ornik_list_frames_path(const char* path, ornik_frame_list** list);
ORNIK_C_API void ornik_frame_list_free(ornik_frame_list* list);
/* The window of the list's frame `frame` as a power of two
 * (ORNIK_WINDOW_LOG_MIN..ORNIK_WINDOW_LOG_MAX) when it has long-range
 * references, 0 when it has none (or is skippable), -1 for a frame past the
 * list's end. */
ORNIK_C_API int ornik_frame_window_log(const ornik_frame_list* list, size_t frame);
/* What else the header of the list's frame `frame` flags: 1 when its
 * references may bend, or when its sections are coded, else 0 (as for a
 * skippable frame); the set of ORNIK_STAGE_ bits of the stages it was written
 * with. Each is -1 for a frame past the list's end. */
ORNIK_C_API int ornik_frame_bent_references(const ornik_frame_list* list, size_t frame);
ORNIK_C_API int ornik_frame_coded_sections(const ornik_frame_list* list, size_t frame);
ORNIK_C_API int ornik_frame_stages(const ornik_frame_list* list, size_t frame);

#ifdef __cplusplus
}
#endif

#endif /* ORNIK_ORNIK_H */
