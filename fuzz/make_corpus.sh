#!/usr/bin/env bash
# Remakes the seed corpora in fuzz/corpus/ from the format vectors in
# tests/vectors/ with the programs of a build (default build-fuzz).
# Every seed starts with the targets' prefix: for decompress, roundtrip and
# damaged a control byte (program, which calls) and four bytes of seed for
# the piece sizes; for streaming a control byte and a first piece size.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
vectors=tests/vectors
out=fuzz/corpus
rm -rf "$out"
mkdir -p "$out/decompress" "$out/roundtrip" "$out/damaged" "$out/streaming" "$out/frame" \
  "$out/deflate_stage"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# seed FILE CONTROL DATA...: the five-byte prefix, then the data.
seed() {
  local file=$1 control=$2
  shift 2
  { printf "\\x$(printf %02x "$control")\\x5a\\x17\\xc3\\x09"; cat "$@"; } > "$file"
}

# Inputs: each vector input, at most 1 kB of it (the targets run some 100
# times slower than the programs), both programs, each way through the calls.
i=0
for input in "$vectors"/inputs/*; do
  name=$(basename "$input")
  head -c 1024 "$input" > "$tmp/in"
  for variant in 0 1; do
    program=ornik4; [ $variant = 1 ] && program=ornik4b
    control=$(( variant | (i % 16) << 1 ))
    seed "$out/roundtrip/$name.$program" $control "$tmp/in"
    seed "$out/damaged/$name.$program" $control "$tmp/in"
    # A stream the decoder target keeps as it is (option 0, a short length).
    "$build/$program" 0 "$tmp/in" "$tmp/packed" >/dev/null
    seed "$out/decompress/$name.0.$program" $(( variant | (i % 4) << 1 )) "$tmp/packed"
    { printf "\\x$(printf %02x $(( variant | (i % 2) << 2 )))\\x$(printf %02x $(( i * 7 % 64 )))"
      cat "$tmp/packed"; } > "$out/streaming/$name.0.$program"
    i=$((i + 1))
  done
done
# One input that crosses the 4096 bytes the text test looks at.
head -c 4200 "$vectors/inputs/high-at-4096.bin" > "$tmp/in"
seed "$out/roundtrip/high-at-4096.bin.4200.ornik4" 0 "$tmp/in"
seed "$out/roundtrip/high-at-4096.bin.4200.ornik4b" 1 "$tmp/in"
# The format vectors themselves, headers as they are, up to 5 kB.
while IFS=$'\t' read -r program option input expected; do
  case "$program" in \#*) continue ;; esac
  file=$vectors/expected/$expected
  [ "$(stat -c %s "$file")" -le 5000 ] || continue
  variant=0; [ "$program" = ornik4b ] && variant=1
  seed "$out/decompress/$expected" $(( 0xE0 | variant )) "$file"
  { printf "\\x$(printf %02x $(( 2 | variant )))\\x11"; cat "$file"; } > "$out/streaming/$expected"
done < "$vectors/MANIFEST.tsv"
# Frames: the target builds its own valid file; seeds say how to damage it
# (one or two workers; nothing, a flipped bit, a cut, an inserted byte), and
# two read the bytes as they are.
printf '\x01\x5a\x17\xc3\x09' > "$out/frame/valid-one-worker"
printf '\x03\x5a\x17\xc3\x09' > "$out/frame/valid-two-workers"
printf '\x03\x01\x02\x03\x04\x00\x00\x30\x05' > "$out/frame/flip-in-first-block"
printf '\x01\x01\x02\x03\x04\x01\x01\x40\x00' > "$out/frame/cut-in-second-frame"
printf '\x03\x09\x08\x07\x06\x03\x00\x14\x00' > "$out/frame/byte-inserted"
printf '\x00\x5a\x17\xc3\x09\xf7\x4f\x52\x4e\x01\x00\x00\x01' > "$out/frame/raw-header-start"
printf '\x02\x5a\x17\xc3\x09\xf7\x4f\x52\x53\x90\x00\x00\x00' > "$out/frame/raw-skippable-start"
# Frames of small blocks the target writes itself: ornik4 at option 9 on two
# workers, ornik4b at option 0 on one.
{ printf '\x96\x21\x43\x65\x87'; head -c 400 "$vectors/README.md"; } > "$out/frame/small-blocks-option-9"
{ printf '\x0c\x10\x20\x30\x40'; head -c 200 "$vectors/README.md"; } > "$out/frame/small-blocks-option-0"
# The deflate stage: text the target deflates itself, each wrapper at three
# levels; and two parts for its reader (a gzip recipe, image data).
head -c 3000 "$vectors/README.md" > "$tmp/in"
{ printf '\x01\x10\x20'; cat "$tmp/in"; } > "$out/deflate_stage/roundtrip-plain"
for kind in 0 1 2 3; do
  for level in 1 6 9; do
    control=$(( 3 | kind << 2 | (level - 1) << 4 ))
    { printf "\\x$(printf %02x $control)\\x$(printf %02x $(( kind * 37 )))\\x0$level"
      cat "$tmp/in"; } > "$out/deflate_stage/roundtrip-kind$kind-level$level"
  done
done
printf '\x00\x00\x01\x07\x00\x00\x00\x00\xc8\x01\x32\x16\x0f\x08' \
  > "$out/deflate_stage/part-one-recipe"
{ printf '\x00\x00\x02\x0a\x00\x00\x00\x00\x05\x00\x04\x00\x36\x0f\x08\x03\x64'
  for i in 1 2 3 4 5 6 7 8 9 10; do printf 'IDATx\x9c'; done; } > "$out/deflate_stage/part-image-data"
echo "seeds: $(ls "$out/decompress" | wc -l) decompress, $(ls "$out/roundtrip" | wc -l) roundtrip," \
  "$(ls "$out/damaged" | wc -l) damaged, $(ls "$out/streaming" | wc -l) streaming," \
  "$(ls "$out/frame" | wc -l) frame, $(ls "$out/deflate_stage" | wc -l) deflate_stage;" \
  "$(du -sb "$out" | cut -f1) bytes"
