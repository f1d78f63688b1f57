/* The C interface, compiled as C: round trips of frames and plain streams,
 * one-shot and streamed through tiny buffers, the bytes the format vectors
 * fix, errors on damaged input and misuse, cancelling, and listing.
 * Usage: capi_test VECTORS_DIR */
#define _POSIX_C_SOURCE 200809L

#include <ornik/ornik.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

#define CHECK_CODE(expr, want)                                                                     \
  do {                                                                                             \
    ornik_error got_ = (expr);                                                                     \
    if (got_ != (want)) {                                                                          \
      fprintf(stderr, "%s:%d: %s gave %d (%s), wanted %s\n", __FILE__, __LINE__, #expr, (int)got_, \
              ornik_error_message(got_), #want);                                                   \
      ++failures;                                                                                  \
    }                                                                                              \
  } while (0)

typedef struct {
  unsigned char* data;
  size_t size;
} bytes;

static bytes make(size_t size) {
  bytes b;
  b.data = malloc(size ? size : 1);
  b.size = size;
  if (!b.data) {
    fprintf(stderr, "out of memory\n");
    exit(2);
  }
  return b;
}

static int same(bytes a, bytes b) {
  return a.size == b.size && memcmp(a.data, b.data, a.size) == 0;
}

static bytes read_file(const char* dir, const char* name) {
  char path[4096];
  FILE* f;
  long n;
  bytes b;
  snprintf(path, sizeof path, "%s/%s", dir, name);
  f = fopen(path, "rb");
  if (!f || fseek(f, 0, SEEK_END) != 0 || (n = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(2);
  }
  b = make((size_t)n);
  if (fread(b.data, 1, b.size, f) != b.size) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(2);
  }
  fclose(f);
  return b;
}

/* Text with some structure plus a stretch of noise, so blocks differ. */
static bytes sample(size_t size, unsigned seed) {
  bytes b = make(size);
  size_t i = 0;
  while (i < size) {
    char line[64];
    int n = snprintf(line, sizeof line, "row %u value %u\n", seed % 1009, (seed * 7919u) % 65521u);
    seed = seed * 1103515245u + 12345u;
    if (n > (int)(size - i)) n = (int)(size - i);
    memcpy(b.data + i, line, (size_t)n);
    i += (size_t)n;
  }
  for (i = size / 2; i < size / 2 + size / 16; ++i) {
    seed = seed * 1103515245u + 12345u;
    b.data[i] = (unsigned char)(seed >> 24);
  }
  return b;
}

static ornik_options small_options(int threads) {
  ornik_options o;
  ornik_options_init(&o);
  o.memory_option = 0;
  o.block_size = 1u << 20;
  o.threads = threads;
  return o;
}

static bytes frame_of(bytes in, const ornik_options* o) {
  bytes out = make((size_t)ornik_frame_compress_bound(in.size, o->block_size));
  CHECK_CODE(ornik_frame_compress(in.data, in.size, out.data, out.size, &out.size, o), ORNIK_OK);
  return out;
}

/* ---- Streaming through caller buffers of given sizes ---------------------- */

typedef struct {
  bytes out;
  ornik_error code;
  size_t left_in; /* input the codec did not take */
} streamed;

/* Feeds `in` in pieces of in_piece bytes and gives out_piece bytes of room
 * per call. Stops at stream end or the first error. */
static streamed run_stream(int encode, bytes in, size_t in_piece, size_t out_piece,
                           const ornik_options* o, unsigned flags) {
  ornik_frame_encoder* enc = NULL;
  ornik_frame_decoder* dec = NULL;
  ornik_stream s;
  streamed r;
  size_t cap = 1 << 16, fed = 0;
  int end = 0, calls = 0;
  memset(&s, 0, sizeof s);
  r.out = make(cap);
  r.out.size = 0;
  r.code = encode ? ornik_frame_encoder_new(o, &enc) : ornik_frame_decoder_new(o, flags, &dec);
  while (r.code == ORNIK_OK && !end) {
    ornik_action action;
    unsigned char* start;
    if (s.avail_in == 0 && fed < in.size) {
      s.next_in = in.data + fed;
      s.avail_in = in.size - fed < in_piece ? in.size - fed : in_piece;
      fed += s.avail_in;
    }
    action = fed == in.size ? ORNIK_FINISH : ORNIK_RUN;
    if (r.out.size + out_piece > cap) {
      while (r.out.size + out_piece > cap) cap *= 2;
      r.out.data = realloc(r.out.data, cap);
      if (!r.out.data) exit(2);
    }
    start = r.out.data + r.out.size;
    s.next_out = start;
    s.avail_out = out_piece;
    r.code = encode ? ornik_frame_encode(enc, &s, action, &end)
                    : ornik_frame_decode(dec, &s, action, &end);
    r.out.size += (size_t)(s.next_out - start);
    CHECK(s.next_out - start + s.avail_out == out_piece);
    if (++calls > 100000000) break;
  }
  CHECK(s.total_out == r.out.size);
  r.left_in = s.avail_in + (in.size - fed);
  CHECK(s.total_in == in.size - r.left_in);
  ornik_frame_encoder_free(enc);
  ornik_frame_decoder_free(dec);
  return r;
}

/* ---- Tests ------------------------------------------------------------------ */

static void test_version_and_messages(void) {
  CHECK(strcmp(ornik_version(), ORNIK_VERSION_STRING) == 0);
  CHECK(ornik_version_number() == ORNIK_VERSION_NUMBER);
  CHECK(strcmp(ornik_error_message(ORNIK_OK), "") == 0);
  CHECK(strcmp(ornik_error_message(ORNIK_CHECKSUM_MISMATCH), "Compressed data fails its check") ==
        0);
  CHECK(strcmp(ornik_error_message(ORNIK_MISUSE), "Codec used out of order") == 0);
  CHECK(strcmp(ornik_error_message((ornik_error)(ORNIK_MISUSE + 1)), "unknown error") == 0);
  CHECK(strcmp(ornik_error_message((ornik_error)-1), "unknown error") == 0);
  /* The codecs by value: named as options spell them, with no gap, and NULL
   * outside. */
  CHECK(strcmp(ornik_codec_name(ORNIK_CODEC_ORNIK4), "ornik4") == 0);
  CHECK(strcmp(ornik_codec_name(ORNIK_CODEC_ORNIK4B), "ornik4b") == 0);
  CHECK(strcmp(ornik_codec_name(ORNIK_CODEC_ORNIK5), "ornik5") == 0);
  CHECK(ornik_codec_name((ornik_codec)0) == NULL);
  CHECK(ornik_codec_name((ornik_codec)-1) == NULL);
  {
    int last = ORNIK_CODEC_ORNIK5;
    while (ornik_codec_name((ornik_codec)(last + 1)) != NULL) ++last;
    CHECK(last < 256);
    CHECK(ornik_codec_name((ornik_codec)(last + 1)) == NULL);
  }
}

/* The C calls write exactly the bytes the format fixes: plain streams equal
 * the vectors, and a frame carries the same plain stream as its block. */
static void test_vectors(const char* dir) {
  static const struct {
    ornik_codec codec;
    int option;
    const char* input;
    const char* expected;
  } rows[] = {
      {ORNIK_CODEC_ORNIK4, 5, "inputs/text-300.txt", "expected/text-300.txt.5.ok4"},
      {ORNIK_CODEC_ORNIK4B, 5, "inputs/text-300.txt", "expected/text-300.txt.5.ok4b"},
      {ORNIK_CODEC_ORNIK4B, 2, "inputs/high-at-4096.bin", "expected/high-at-4096.bin.2.ok4b"},
      {ORNIK_CODEC_ORNIK4, 0, "inputs/zeros-100k.bin", "expected/zeros-100k.bin.0.ok4"},
      {ORNIK_CODEC_ORNIK4, 5, "inputs/empty.bin", "expected/empty.bin.5.ok4"},
      {ORNIK_CODEC_ORNIK5, 5, "../vectors-ornik5/inputs/records-4k.bin",
       "../vectors-ornik5/expected/records-4k.bin.5.ok5"},
  };
  size_t i;
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    bytes in = read_file(dir, rows[i].input), want = read_file(dir, rows[i].expected);
    bytes plain = make((size_t)ornik_compress_bound(in.size)), back = make(in.size), frame;
    uint64_t length = 99;
    int option = -1;
    ornik_options o;
    ornik_options_init(&o);
    o.codec = rows[i].codec;
    o.memory_option = rows[i].option;

    CHECK_CODE(ornik_compress(in.data, in.size, plain.data, plain.size, &plain.size, &o), ORNIK_OK);
    if (!same(plain, want)) fprintf(stderr, "plain stream differs: %s\n", rows[i].expected);
    CHECK(same(plain, want));
    CHECK_CODE(ornik_content_size(want.data, want.size, &length, &option), ORNIK_OK);
    CHECK(length == in.size && option == rows[i].option);
    CHECK_CODE(ornik_decompress(want.data, want.size, back.data, back.size, &back.size, &o),
               ORNIK_OK);
    CHECK(same(back, in));

    frame = frame_of(in, &o);
    if (in.size == 0) {
      CHECK(frame.size == 64);
    } else if (in.size <= 65536 && rows[i].option > 0) {
      /* Content this small is written at option 0, the smallest it fills. */
      CHECK(frame.data[7] == (unsigned char)rows[i].codec);
      CHECK(frame.data[8] == 0);
    } else {
      CHECK(frame.size == want.size + 100);
      CHECK(frame.size >= 40 + want.size && memcmp(frame.data + 40, want.data, want.size) == 0);
      CHECK(frame.data[7] == (unsigned char)rows[i].codec);
      CHECK(frame.data[8] == (unsigned char)rows[i].option);
    }
    free(in.data), free(want.data), free(plain.data), free(back.data), free(frame.data);
  }
}

/* Fixtures made once, as coding is slow: a content of two blocks and a
 * small one, each with its frame. */
static bytes big, big_frame, little, little_frame;

static void test_frame_one_shot_and_listing(void) {
  bytes back = make(big.size), tiny = make(big_frame.size - 1);
  ornik_frame_list* list = NULL;
  uint64_t content = 0;
  size_t written = 123;
  FILE* f;
  int way;

  CHECK_CODE(ornik_frame_decompress(big_frame.data, big_frame.size, back.data, back.size,
                                    &back.size, NULL),
             ORNIK_OK);
  CHECK(same(back, big));
  CHECK_CODE(ornik_frame_content_size(big_frame.data, big_frame.size, &content), ORNIK_OK);
  CHECK(content == big.size);

  /* Too small either way; nothing counts as written. */
  CHECK_CODE(ornik_frame_decompress(big_frame.data, big_frame.size, back.data, back.size - 1,
                                    &written, NULL),
             ORNIK_BUFFER_TOO_SMALL);
  CHECK(written == 0);
  {
    ornik_options o = small_options(0);
    written = 123;
    CHECK_CODE(ornik_frame_compress(little.data, little.size, tiny.data, little_frame.size - 1,
                                    &written, &o),
               ORNIK_BUFFER_TOO_SMALL);
    CHECK(written == 0);
  }

  /* Listing from memory, a descriptor and a path agree. */
  f = tmpfile();
  CHECK(f && fwrite(big_frame.data, 1, big_frame.size, f) == big_frame.size && fflush(f) == 0);
  for (way = 0; f && way < 3; ++way) {
    const ornik_frame_info* fi;
    ornik_error code;
    if (way == 0) {
      code = ornik_list_frames(big_frame.data, big_frame.size, &list);
    } else if (way == 1) {
      CHECK(lseek(fileno(f), 0, SEEK_SET) == 0);
      code = ornik_list_frames_fd(fileno(f), &list);
    } else {
      char path[64];
      snprintf(path, sizeof path, "/proc/self/fd/%d", fileno(f));
      code = ornik_list_frames_path(path, &list);
    }
    CHECK_CODE(code, ORNIK_OK);
    if (!list) continue;
    CHECK(list->frame_count == 1);
    fi = &list->frames[0];
    CHECK(!fi->skippable && fi->codec == ORNIK_CODEC_ORNIK4 && fi->memory_option == 0);
    CHECK(fi->block_size == 1u << 20 && fi->position == 0 && fi->frame_size == big_frame.size);
    CHECK(fi->content_size == big.size && fi->block_count == 2);
    CHECK(fi->blocks[0].size == 1u << 20 && fi->blocks[1].size == big.size - (1u << 20));
    CHECK(fi->blocks[0].offset == 0 && fi->blocks[1].offset == 1u << 20);
    CHECK(fi->blocks[0].position == 20);
    CHECK(fi->blocks[1].position == 20 + 28 + (uint64_t)fi->blocks[0].compressed_size);
    CHECK(ornik_frame_window_log(list, 0) == 0 && ornik_frame_window_log(list, 1) == -1);
    ornik_frame_list_free(list);
    list = NULL;
  }
  if (f) fclose(f);
  CHECK_CODE(ornik_list_frames_path("/nonexistent/x.ornik", &list), ORNIK_READ_FAILED);
  CHECK(list == NULL);
  CHECK_CODE(ornik_list_frames(little.data, little.size, &list), ORNIK_NOT_A_FRAME);
  free(back.data), free(tiny.data);
}

/* Streaming through 1-byte buffers gives the one-shot frame's bytes, and
 * restores them, across a block boundary; frames that follow each other
 * restore as one content. */
static void test_streaming(void) {
  ornik_options o = small_options(0);
  static const size_t pieces[][2] = {{1, 1}, {7777, 1}, {1, 4096}, {1u << 22, 1u << 22}};
  size_t i;
  for (i = 0; i < sizeof pieces / sizeof pieces[0]; ++i) {
    /* Two blocks once each way; the rest on the small frame. */
    bytes in = i == 0 ? big : little, frame = i == 0 ? big_frame : little_frame;
    streamed e = run_stream(1, in, pieces[i][0], pieces[i][1], &o, 0);
    streamed d = run_stream(0, frame, pieces[i][0], pieces[i][1], &o, 0);
    CHECK_CODE(e.code, ORNIK_OK);
    CHECK(same(e.out, frame));
    CHECK_CODE(d.code, ORNIK_OK);
    CHECK(same(d.out, in));
    free(e.out.data), free(d.out.data);
  }

  {
    bytes two = make(2 * little_frame.size + 5), both = make(2 * little.size);
    streamed d;
    memcpy(two.data, little_frame.data, little_frame.size);
    memcpy(two.data + little_frame.size, little_frame.data, little_frame.size);
    memcpy(both.data, little.data, little.size);
    memcpy(both.data + little.size, little.data, little.size);
    two.size = 2 * little_frame.size;
    d = run_stream(0, two, 1000, 333, &o, 0);
    CHECK_CODE(d.code, ORNIK_OK);
    CHECK(same(d.out, both));
    free(d.out.data);

    /* One frame, then the caller's own bytes, which stay unread. */
    memcpy(two.data + little_frame.size, "tail!", 5);
    two.size = little_frame.size + 5;
    d = run_stream(0, two, 1u << 22, 1u << 22, &o, ORNIK_DECODE_SINGLE_FRAME);
    CHECK_CODE(d.code, ORNIK_OK);
    CHECK(same(d.out, little));
    CHECK(d.left_in == 5);
    free(d.out.data), free(two.data), free(both.data);
  }

  /* Long-range references are asked for, never on by default; a frame with
   * them streams as in one shot and restores either way, across a block. */
  {
    ornik_options w = small_options(0);
    bytes frame, back = make(big.size);
    streamed e, d;
    size_t n = 0;
    CHECK(w.window_log == 0);
    w.window_log = ORNIK_WINDOW_LOG_MIN;
    frame = frame_of(big, &w);
    e = run_stream(1, big, 7777, 4096, &w, 0);
    d = run_stream(0, frame, 4096, 7777, &o, 0);
    CHECK_CODE(e.code, ORNIK_OK);
    CHECK(same(e.out, frame));
    CHECK_CODE(d.code, ORNIK_OK);
    CHECK(same(d.out, big));
    CHECK_CODE(ornik_frame_decompress(frame.data, frame.size, back.data, back.size, &n, NULL),
               ORNIK_OK);
    CHECK(n == big.size && same(back, big));
    /* Listed with its window, beside a frame without. */
    {
      ornik_frame_list* list = NULL;
      bytes two = make(frame.size + little_frame.size);
      memcpy(two.data, frame.data, frame.size);
      memcpy(two.data + frame.size, little_frame.data, little_frame.size);
      CHECK_CODE(ornik_list_frames(two.data, two.size, &list), ORNIK_OK);
      CHECK(list && list->frame_count == 2);
      CHECK(ornik_frame_window_log(list, 0) == ORNIK_WINDOW_LOG_MIN);
      CHECK(ornik_frame_window_log(list, 1) == 0);
      CHECK(ornik_frame_window_log(list, 2) == -1 && ornik_frame_window_log(NULL, 0) == -1);
      ornik_frame_list_free(list);
      free(two.data);
    }
    /* Bent references, coded sections and stages are asked for too: the
     * frame's flags say so (bits 1, 2 and 3), and so does its listing.
     * The small content: the flags are the header's, whatever it holds. */
    {
      static const struct {
        int bent, coded;
        unsigned stages;
        int flags;
      } asked[] = {{1, 0, 0, 3}, {0, 1, 0, 5}, {1, 1, ORNIK_STAGE_X86, 15}, {0, 0, 0, 1}};
      size_t i;
      CHECK(w.bent_references == 0 && w.coded_sections == 0 && w.stages == 0);
      CHECK(frame.data[5] == 1);
      for (i = 0; i < sizeof asked / sizeof asked[0]; ++i) {
        bytes f;
        ornik_frame_list* list = NULL;
        w.bent_references = asked[i].bent;
        w.coded_sections = asked[i].coded;
        w.stages = asked[i].stages;
        f = frame_of(little, &w);
        CHECK(f.data[5] == asked[i].flags);
        CHECK_CODE(ornik_frame_decompress(f.data, f.size, back.data, back.size, &n, NULL),
                   ORNIK_OK);
        CHECK(n == little.size && memcmp(back.data, little.data, n) == 0);
        CHECK_CODE(ornik_list_frames(f.data, f.size, &list), ORNIK_OK);
        CHECK(list && list->frame_count == 1);
        CHECK(ornik_frame_window_log(list, 0) == ORNIK_WINDOW_LOG_MIN);
        CHECK(ornik_frame_bent_references(list, 0) == asked[i].bent);
        CHECK(ornik_frame_coded_sections(list, 0) == asked[i].coded);
        CHECK(ornik_frame_stages(list, 0) == (int)asked[i].stages);
        CHECK(ornik_frame_bent_references(list, 1) == -1 &&
              ornik_frame_coded_sections(list, 1) == -1);
        CHECK(ornik_frame_stages(list, 1) == -1 && ornik_frame_stages(NULL, 0) == -1);
        ornik_frame_list_free(list);
        free(f.data);
      }
    }
    free(frame.data), free(back.data), free(e.out.data), free(d.out.data);
  }

  /* An empty frame through the stream. */
  {
    bytes none = make(0);
    streamed e = run_stream(1, none, 1, 1, &o, 0);
    streamed d = run_stream(0, e.out, 1, 1, &o, 0);
    CHECK_CODE(e.code, ORNIK_OK);
    CHECK(e.out.size == 64);
    CHECK_CODE(d.code, ORNIK_OK);
    CHECK(d.out.size == 0);
    free(none.data), free(e.out.data), free(d.out.data);
  }
}

/* Damage, truncation and foreign bytes are named, one-shot and streamed. A
 * stream gives all content checked before the damage (here a whole first
 * frame), nothing after it, and then the error for good. */
static void test_damage(void) {
  ornik_options o = small_options(0);
  const size_t at = little_frame.size; /* the damaged frame follows a good one */
  bytes bad = make(2 * at + 8), back = make(2 * little.size);
  /* A one-block frame ends: block check, end marker, one index record, footer. */
  const long block_check = (long)at - 8 - 4 - 8 - 40;
  size_t n;
  static const struct {
    int kind; /* 0: flip a byte at `at`, 1: cut to `at` bytes, 2: append junk */
    long at;  /* of the second frame; negative: its block check. After a
                 frame, bytes that begin no frame are trailing data. */
    ornik_error want;
  } cases[] = {
      {0, 0, ORNIK_TRAILING_DATA},      {0, 4, ORNIK_UNSUPPORTED_VERSION},
      {0, 13, ORNIK_DAMAGED_HEADER},    {0, 21, ORNIK_DAMAGED_HEADER},
      {0, -1, ORNIK_CHECKSUM_MISMATCH}, {1, 1000, ORNIK_TRUNCATED},
      {1, 10, ORNIK_TRUNCATED},         {2, 0, ORNIK_TRAILING_DATA},
  };
  size_t i;

  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    streamed d;
    memcpy(bad.data, little_frame.data, at);
    memcpy(bad.data + at, little_frame.data, at);
    bad.size = 2 * at;
    if (cases[i].kind == 0) {
      bad.data[at + (size_t)(cases[i].at < 0 ? block_check : cases[i].at)] ^= 0x40;
    } else if (cases[i].kind == 1) {
      bad.size = at + (size_t)cases[i].at;
    } else {
      memcpy(bad.data + bad.size, "JUNKJUNK", 8);
      bad.size += 8;
    }
    n = 7;
    CHECK_CODE(ornik_frame_decompress(bad.data, bad.size, back.data, back.size, &n, &o),
               cases[i].want);
    CHECK(n == 0);
    d = run_stream(0, bad, 4096, 100, &o, 0);
    CHECK_CODE(d.code, cases[i].want);
    if (cases[i].kind != 2) {
      CHECK(same(d.out, little));
    } else {
      CHECK(d.out.size == back.size);
    }
    if (d.code != cases[i].want) fprintf(stderr, "  in case %u\n", (unsigned)i);
    free(d.out.data);
  }

  /* A failure is final. */
  {
    ornik_frame_decoder* dec = NULL;
    ornik_stream s;
    unsigned char out[64];
    int end = 1;
    memset(&s, 0, sizeof s);
    CHECK_CODE(ornik_frame_decoder_new(&o, 0, &dec), ORNIK_OK);
    s.next_in = (const uint8_t*)"plainly not a frame";
    s.avail_in = 19;
    s.next_out = out;
    s.avail_out = sizeof out;
    CHECK_CODE(ornik_frame_decode(dec, &s, ORNIK_RUN, &end), ORNIK_NOT_A_FRAME);
    CHECK(end == 0);
    s.next_in = little_frame.data;
    s.avail_in = little_frame.size;
    CHECK_CODE(ornik_frame_decode(dec, &s, ORNIK_FINISH, &end), ORNIK_NOT_A_FRAME);
    ornik_frame_decoder_free(dec);
  }

  /* A plain stream is not a frame, and the plain calls name their faults. */
  {
    ornik_options p;
    uint64_t size;
    bytes plain = make((size_t)ornik_compress_bound(1000)), out = make(1000);
    ornik_options_init(&p);
    p.memory_option = 0;
    CHECK_CODE(ornik_compress(little.data, 1000, plain.data, plain.size, &plain.size, &p),
               ORNIK_OK);
    CHECK_CODE(ornik_frame_decompress(plain.data, plain.size, back.data, back.size, &n, NULL),
               ORNIK_PLAIN_STREAM);
    CHECK_CODE(ornik_decompress(plain.data, plain.size / 2, out.data, out.size, &n, &p),
               ORNIK_TRUNCATED);
    CHECK_CODE(ornik_decompress(plain.data, plain.size, out.data, out.size - 1, &n, &p),
               ORNIK_BUFFER_TOO_SMALL);
    CHECK_CODE(ornik_decompress(little_frame.data, little_frame.size, out.data, out.size, &n, &p),
               ORNIK_BAD_HEADER);
    memcpy(bad.data, plain.data, plain.size);
    memcpy(bad.data + plain.size, "JUNK", 4);
    CHECK_CODE(ornik_decompress(bad.data, plain.size + 4, out.data, out.size, &n, &p),
               ORNIK_TRAILING_DATA);
    p.memory_limit = 1u << 20;
    CHECK_CODE(ornik_decompress(plain.data, plain.size, out.data, out.size, &n, &p),
               ORNIK_MEMORY_LIMIT);
    CHECK_CODE(ornik_content_size(plain.data, 5, &size, NULL), ORNIK_BAD_SIZE);
    CHECK_CODE(ornik_compress(little.data, 1000, plain.data, 20, &n, &p), ORNIK_BUFFER_TOO_SMALL);
    free(plain.data), free(out.data);
  }

  o.memory_limit = 1u << 20;
  CHECK_CODE(
      ornik_frame_decompress(little_frame.data, little_frame.size, back.data, back.size, &n, &o),
      ORNIK_MEMORY_LIMIT);
  free(back.data), free(bad.data);
}

/* Every entry point that reads options checks them alike, before writing
 * anything: what a direction does not read (restoring a frame takes codec,
 * memory option and block size from the frame) it does not check. */
static void test_options_checked(void) {
#define BAD ORNIK_BAD_PARAMETER
#define OK ORNIK_OK
  static const struct {
    int field; /* 0 codec, 1 memory option, 2 block size, 3 threads,
                  4 reserved_pointers[value], 5 reserved_values[value],
                  6 stages, 7 window log, 8 bent references, 9 coded sections */
    long value;
    /* frames compressed, frames restored, plain compressed, plain restored */
    ornik_error want[4];
  } bad_options[] = {
      {0, 0, {BAD, OK, BAD, BAD}},
      {0, ORNIK_CODEC_ORNIK5 + 1, {BAD, OK, BAD, BAD}}, /* one past the last codec */
      {1, 10, {ORNIK_BAD_OPTION, OK, ORNIK_BAD_OPTION, OK}},
      {1, -1, {ORNIK_BAD_OPTION, OK, ORNIK_BAD_OPTION, OK}},
      {2, 4096, {BAD, OK, OK, OK}},
      {3, 100000, {BAD, BAD, BAD, BAD}},
      {3, -1, {BAD, BAD, BAD, BAD}},
      {3, 3, {OK, OK, BAD, BAD}}, /* a plain stream has use for two at most */
      {4, 0, {BAD, BAD, BAD, BAD}},
      {4, 3, {BAD, BAD, BAD, BAD}},
      {5, 0, {BAD, BAD, BAD, BAD}},
      {5, 1, {BAD, BAD, BAD, BAD}},
      /* Plain streams have no stages, as they have no blocks. */
      {6, 0x80, {BAD, OK, OK, OK}},
      {6, ORNIK_STAGES_ALL, {OK, OK, OK, OK}},
      {8, 2, {BAD, BAD, BAD, BAD}},
      {8, -1, {BAD, BAD, BAD, BAD}},
      {8, 1, {OK, OK, OK, OK}},
      {9, 2, {BAD, BAD, BAD, BAD}},
      {9, -1, {BAD, BAD, BAD, BAD}},
      {9, 1, {OK, OK, OK, OK}},
      /* Plain streams have no window, as they have no blocks. */
      {7, ORNIK_WINDOW_LOG_MIN - 1, {BAD, OK, OK, OK}},
      {7, ORNIK_WINDOW_LOG_MAX + 1, {BAD, OK, OK, OK}},
      {7, -1, {BAD, OK, OK, OK}},
      {7, ORNIK_WINDOW_LOG_MIN, {OK, OK, OK, OK}},
      {7, ORNIK_WINDOW_LOG_MAX, {OK, OK, OK, OK}},
  };
  ornik_options o = small_options(0);
  unsigned char buf[256], frame[1024], plain[1024], out[1024];
  size_t i, frame_size = 0, plain_size = 0, n;
  memset(buf, 'a', sizeof buf);
  CHECK_CODE(ornik_frame_compress(buf, sizeof buf, frame, sizeof frame, &frame_size, &o), ORNIK_OK);
  CHECK_CODE(ornik_compress(buf, sizeof buf, plain, sizeof plain, &plain_size, &o), ORNIK_OK);

  for (i = 0; i < sizeof bad_options / sizeof bad_options[0]; ++i) {
    ornik_options b = small_options(0);
    ornik_error got[4];
    ornik_frame_encoder* enc = NULL;
    ornik_frame_decoder* dec = NULL;
    const long v = bad_options[i].value;
    size_t way;
    if (bad_options[i].field == 0) b.codec = (ornik_codec)v;
    if (bad_options[i].field == 1) b.memory_option = (int)v;
    if (bad_options[i].field == 2) b.block_size = (uint32_t)v;
    if (bad_options[i].field == 3) b.threads = (int)v;
    if (bad_options[i].field == 4) b.reserved_pointers[v] = &b;
    if (bad_options[i].field == 5) b.reserved_values[v] = 1;
    if (bad_options[i].field == 6) b.stages = (unsigned)v;
    if (bad_options[i].field == 8) b.bent_references = (int)v;
    if (bad_options[i].field == 9) b.coded_sections = (int)v;
    if (bad_options[i].field == 7) b.window_log = (int)v;

    for (way = 0; way < 4; ++way) {
      const ornik_error want = bad_options[i].want[way];
      n = 5;
      if (way == 0) got[way] = ornik_frame_compress(buf, sizeof buf, out, sizeof out, &n, &b);
      if (way == 1) got[way] = ornik_frame_decompress(frame, frame_size, out, sizeof out, &n, &b);
      if (way == 2) got[way] = ornik_compress(buf, sizeof buf, out, sizeof out, &n, &b);
      if (way == 3) got[way] = ornik_decompress(plain, plain_size, out, sizeof out, &n, &b);
      CHECK_CODE(got[way], want);
      CHECK(want == ORNIK_OK || n == 0);
    }
    CHECK_CODE(ornik_frame_encoder_new(&b, &enc), bad_options[i].want[0]);
    CHECK((enc == NULL) == (bad_options[i].want[0] != ORNIK_OK));
    CHECK_CODE(ornik_frame_decoder_new(&b, 0, &dec), bad_options[i].want[1]);
    CHECK((dec == NULL) == (bad_options[i].want[1] != ORNIK_OK));
    if (memcmp(got, bad_options[i].want, sizeof got) != 0) {
      fprintf(stderr, "  in case %u\n", (unsigned)i);
    }
    ornik_frame_encoder_free(enc);
    ornik_frame_decoder_free(dec);
  }
#undef BAD
#undef OK
}

/* NULL handles and pointers, calls out of order, unknown actions and flags. */
static void test_misuse(void) {
  ornik_options o = small_options(0);
  unsigned char buf[256], out[256];
  size_t n = 5;
  uint64_t size;
  ornik_frame_encoder* enc = NULL;
  ornik_frame_decoder* dec = NULL;
  ornik_frame_list* list = NULL;
  ornik_stream s;
  int end = 0;
  memset(buf, 'a', sizeof buf);

  CHECK(ornik_frame_compress_bound(100, 4096) == 0);
  CHECK(ornik_frame_compress_bound(UINT64_MAX / 2, 0) == UINT64_MAX);
  CHECK(ornik_compress_bound(UINT64_MAX / 2) == UINT64_MAX);
  CHECK(ornik_compress_bound(10) == 8 + 1 + 320);

  /* NULL pointers. */
  CHECK_CODE(ornik_frame_compress(NULL, 10, out, sizeof out, &n, &o), ORNIK_MISUSE);
  CHECK_CODE(ornik_frame_compress(buf, sizeof buf, NULL, 10, &n, &o), ORNIK_MISUSE);
  CHECK_CODE(ornik_frame_compress(buf, sizeof buf, out, sizeof out, NULL, &o), ORNIK_MISUSE);
  CHECK_CODE(ornik_decompress(NULL, 3, out, sizeof out, &n, &o), ORNIK_MISUSE);
  CHECK_CODE(ornik_frame_content_size(buf, sizeof buf, NULL), ORNIK_MISUSE);
  CHECK_CODE(ornik_content_size(NULL, 3, &size, NULL), ORNIK_MISUSE);
  CHECK_CODE(ornik_list_frames(NULL, 3, &list), ORNIK_MISUSE);
  CHECK_CODE(ornik_list_frames(buf, sizeof buf, NULL), ORNIK_MISUSE);
  CHECK_CODE(ornik_list_frames_path(NULL, &list), ORNIK_MISUSE);
  CHECK_CODE(ornik_frame_encoder_new(&o, NULL), ORNIK_MISUSE);
  CHECK_CODE(ornik_frame_decoder_new(&o, 0, NULL), ORNIK_MISUSE);
  CHECK_CODE(ornik_frame_decoder_new(&o, 2, &dec), ORNIK_BAD_PARAMETER);
  CHECK(dec == NULL);
  memset(&s, 0, sizeof s);
  CHECK_CODE(ornik_frame_encode(NULL, &s, ORNIK_RUN, &end), ORNIK_MISUSE);
  CHECK_CODE(ornik_frame_decode(NULL, &s, ORNIK_FINISH, &end), ORNIK_MISUSE);
  ornik_frame_encoder_free(NULL);
  ornik_frame_decoder_free(NULL);
  ornik_frame_list_free(NULL);

  /* An empty source needs no pointer: an empty frame. Restoring reads the
   * codec from the frame and ignores the options' one. */
  CHECK_CODE(ornik_frame_compress(NULL, 0, out, sizeof out, &n, &o), ORNIK_OK);
  CHECK(n == 64);
  o.codec = (ornik_codec)0;
  CHECK_CODE(ornik_frame_decompress(out, n, NULL, 0, &n, &o), ORNIK_OK);
  CHECK(n == 0);
  o.codec = ORNIK_CODEC_ORNIK4;

  /* Out of order: RUN after FINISH, input after the end, a bad action. */
  CHECK_CODE(ornik_frame_encoder_new(&o, &enc), ORNIK_OK);
  CHECK_CODE(ornik_frame_encode(enc, NULL, ORNIK_RUN, &end), ORNIK_MISUSE);
  s.next_in = buf;
  s.avail_in = 10;
  s.next_out = out;
  s.avail_out = sizeof out;
  CHECK_CODE(ornik_frame_encode(enc, &s, (ornik_action)7, &end), ORNIK_BAD_PARAMETER);
  s.reserved_values[1] = 7;
  CHECK_CODE(ornik_frame_encode(enc, &s, ORNIK_RUN, &end), ORNIK_BAD_PARAMETER);
  s.reserved_values[1] = 0;
  s.reserved_pointers[0] = buf;
  CHECK_CODE(ornik_frame_encode(enc, &s, ORNIK_RUN, &end), ORNIK_BAD_PARAMETER);
  s.reserved_pointers[0] = NULL;
  CHECK(s.avail_in == 10 && s.total_out == 0); /* none of these took or gave a byte */
  s.avail_out = 1;                             /* too small for the whole frame */
  CHECK_CODE(ornik_frame_encode(enc, &s, ORNIK_FINISH, &end), ORNIK_OK);
  CHECK(end == 0 && s.avail_in == 0 && s.total_out == 1);
  CHECK_CODE(ornik_frame_encode(enc, &s, ORNIK_RUN, &end), ORNIK_MISUSE);
  s.avail_in = 3;
  s.avail_out = sizeof out - 1;
  CHECK_CODE(ornik_frame_encode(enc, &s, ORNIK_FINISH, &end), ORNIK_MISUSE);
  s.avail_in = 0;
  CHECK_CODE(ornik_frame_encode(enc, &s, ORNIK_FINISH, &end), ORNIK_OK); /* goes on */
  CHECK(end == 1);
  n = (size_t)s.total_out;
  CHECK_CODE(ornik_frame_encode(enc, &s, ORNIK_FINISH, &end), ORNIK_OK);
  CHECK(end == 1 && s.total_out == n);
  ornik_frame_encoder_free(enc);

  /* The frame just made restores; input after the end is misuse. */
  CHECK_CODE(ornik_frame_decoder_new(NULL, 0, &dec), ORNIK_OK);
  {
    unsigned char back[16];
    ornik_stream t = ORNIK_STREAM_INIT;
    t.next_in = out;
    t.avail_in = n;
    t.next_out = back;
    t.avail_out = sizeof back;
    t.reserved_values[0] = 1;
    CHECK_CODE(ornik_frame_decode(dec, &t, ORNIK_FINISH, &end), ORNIK_BAD_PARAMETER);
    CHECK_CODE(ornik_frame_decode(dec, &t, (ornik_action)-1, &end), ORNIK_BAD_PARAMETER);
    t.reserved_values[0] = 0;
    CHECK_CODE(ornik_frame_decode(dec, &t, ORNIK_FINISH, &end), ORNIK_OK);
    CHECK(end == 1 && t.total_out == 10 && memcmp(back, buf, 10) == 0);
    t.next_in = buf;
    t.avail_in = 1;
    CHECK_CODE(ornik_frame_decode(dec, &t, ORNIK_FINISH, &end), ORNIK_MISUSE);
  }
  ornik_frame_decoder_free(dec);
}

typedef struct {
  int calls;
  int stop_after;
  uint64_t last_done, last_total;
} progress_log;

static int progress(uint64_t done, uint64_t total, void* user) {
  progress_log* log = user;
  log->last_done = done;
  log->last_total = total;
  return ++log->calls < log->stop_after;
}

/* Progress reaches the total, and a zero return cancels. */
static void test_progress_and_cancel(void) {
  ornik_options o = small_options(1);
  bytes in = sample(200000, 4), out = make((size_t)ornik_frame_compress_bound(200000, 1u << 20));
  progress_log log = {0, 1000000, 0, 0};
  size_t n;
  streamed d;
  o.progress = progress;
  o.progress_user = &log;

  CHECK_CODE(ornik_frame_compress(in.data, in.size, out.data, out.size, &n, &o), ORNIK_OK);
  CHECK(log.calls > 1 && log.last_done == in.size && log.last_total == in.size);
  out.size = n;

  free(in.data), free(out.data);

  /* Frames report progress from the caller's thread while workers code, so
   * how many calls come before the last one depends on time: a block that
   * takes a good while, and a stop at the first call, make the cancel sure.
   * The last call, once all is done, only informs. */
  in = sample(3u << 19, 5);
  out = make((size_t)ornik_frame_compress_bound(in.size, 1u << 20));
  o.progress = NULL;
  CHECK_CODE(ornik_frame_compress(in.data, in.size, out.data, out.size, &n, &o), ORNIK_OK);
  out.size = n;
  o.progress = progress;
  log.calls = 0;
  log.stop_after = 1;
  CHECK_CODE(ornik_frame_compress(in.data, in.size, out.data, out.size + 100, &n, &o),
             ORNIK_CANCELLED);
  CHECK(log.calls == 1);
  log.calls = 0;
  CHECK_CODE(ornik_frame_decompress(out.data, out.size, in.data, in.size, &n, &o), ORNIK_CANCELLED);
  log.calls = 0;
  CHECK_CODE(ornik_compress(in.data, in.size, out.data, out.size + 100, &n, &o), ORNIK_CANCELLED);
  log.calls = 0;
  d = run_stream(1, in, 4096, 4096, &o, 0);
  CHECK_CODE(d.code, ORNIK_CANCELLED);
  free(d.out.data), free(in.data), free(out.data);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s VECTORS_DIR\n", argv[0]);
    return 2;
  }
  test_version_and_messages();
  test_vectors(argv[1]);
  {
    ornik_options o = small_options(0);
    big = sample((1u << 20) + 4099, 1);
    little = sample(60000, 2);
    big_frame = frame_of(big, &o);
    little_frame = frame_of(little, &o);
  }
  test_frame_one_shot_and_listing();
  test_streaming();
  test_damage();
  test_options_checked();
  test_misuse();
  test_progress_and_cancel();
  free(big.data), free(big_frame.data), free(little.data), free(little_frame.data);
  if (failures != 0) {
    fprintf(stderr, "capi_test: %d check(s) failed\n", failures);
    return 1;
  }
  printf("capi_test: ornik %s, all checks passed\n", ornik_version());
  return 0;
}
