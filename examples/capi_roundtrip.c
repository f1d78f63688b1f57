/* Compresses a buffer into a frame with the C interface, lists it without
 * decoding, and restores it through the streaming decoder in small pieces. */
#include <ornik/ornik.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Returns 1 so that callers can pass it straight back as main's exit status. */
static int fail(const char* what, ornik_error code) {
  fprintf(stderr, "ornik: %s: %s\n", what, ornik_error_message(code));
  return 1;
}

int main(void) {
  /* static: zero-filled and kept off the stack. */
  static unsigned char data[60000];
  size_t size = 0, capacity, frame_size = 0, restored = 0, got;
  unsigned char* frame;
  unsigned char piece[4096];
  ornik_options options;
  ornik_frame_list* list = NULL;
  ornik_frame_decoder* decoder = NULL;
  ornik_stream stream;
  ornik_error code;
  int end = 0, i;

  /* Each line is at most 15 characters ("record 1008 ok" plus newline) and the loop stops with
     fewer than 33 bytes left, so sprintf and its NUL always fit. */
  for (i = 0; size + 32 < sizeof data; ++i) {
    size += (size_t)sprintf((char*)data + size, "record %d ok\n", i * 7919 % 1009);
  }

  ornik_options_init(&options);
  options.memory_option = 0; /* 9 MiB of model is plenty for this */
  /* The bound for this size and the default block size lets a single call write the whole frame. */
  capacity = (size_t)ornik_frame_compress_bound(size, options.block_size);
  frame = malloc(capacity);
  if (!frame) return fail("compress", ORNIK_OUT_OF_MEMORY);
  code = ornik_frame_compress(data, size, frame, capacity, &frame_size, &options);
  if (code != ORNIK_OK) return fail("compress", code);

  /* The library allocates the list; it is freed with ornik_frame_list_free at the end. */
  code = ornik_list_frames(frame, frame_size, &list);
  if (code != ORNIK_OK) return fail("list", code);

  /* Restore piece by piece, as from a socket, checking as we go. */
  code = ornik_frame_decoder_new(NULL, 0, &decoder);
  if (code != ORNIK_OK) return fail("restore", code);
  /* Zeroed so any field of the stream left unset starts cleared. */
  memset(&stream, 0, sizeof stream);
  stream.next_in = frame;
  stream.avail_in = frame_size;
  /* Each pass offers a fresh 4096-byte piece; ORNIK_FINISH is passed because all input is already
     in place. */
  while (!end) {
    stream.next_out = piece;
    stream.avail_out = sizeof piece;
    code = ornik_frame_decode(decoder, &stream, ORNIK_FINISH, &end);
    if (code != ORNIK_OK) return fail("restore", code);
    got = sizeof piece - stream.avail_out;
    /* Output beyond the expected size or differing from it stops the loop, and the result is then
       reported WRONG. */
    if (got > size - restored || memcmp(piece, data + restored, got) != 0) break;
    restored += got;
  }

  /* Only the first frame's figures are printed. */
  printf(
      "ornik %s: %zu -> %zu bytes in %zu frame(s) of %llu block(s), content %016llx, "
      "restored %s\n",
      ornik_version(), size, frame_size, list->frame_count,
      (unsigned long long)list->frames[0].block_count,
      (unsigned long long)list->frames[0].content_checksum,
      end && restored == size ? "exactly" : "WRONG");
  /* The exit status is computed before the decoder, list and frame are freed. */
  i = end && restored == size ? 0 : 1;
  ornik_frame_decoder_free(decoder);
  ornik_frame_list_free(list);
  free(frame);
  return i;
}
