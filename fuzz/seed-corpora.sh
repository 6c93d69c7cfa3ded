#!/usr/bin/env bash
# Writes the seed corpus of every fuzz target into OUT/fuzz_<name>/ from the seed generators and
# the inputs of a configured and built test tree (its fixtures).
#
# usage: fuzz/seed-corpora.sh BUILD_DIR OUT
# A campaign then runs each target over its seeds and merges what it found into the committed
# corpus (the archive fuzz/corpus/<target>.tar.gz), for example:
#   build-fuzz/fuzz/fuzz_pdb -jobs=1 -max_total_time=300 work/fuzz_pdb OUT/fuzz_pdb
#   scripts/fuzz-campaign.py --work work --merge fuzz_pdb
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
fuzz=$source_dir/fuzz

python3 "$fuzz/archive-seeds.py" "$out/fuzz_archive"
python3 "$fuzz/coff-seeds.py" "$build/fixtures/coff" "$out/fuzz_coff"
python3 "$fuzz/compress-seeds.py" "$build/fixtures/compress" "$out/fuzz_compress"
python3 "$fuzz/dwarf-seeds.py" "$out/fuzz_dwarf"
python3 "$fuzz/import-seeds.py" "$build/fixtures/import" "$out/fuzz_import"
python3 "$fuzz/line-fallback-seeds.py" "$out/fuzz_line_fallbacks"
python3 "$fuzz/debuglink-seeds.py" "$out/fuzz_debuglink"
python3 "$fuzz/plugin-seeds.py" "$build/fixtures/plugin" "$out/fuzz_plugin"
python3 "$fuzz/file-seeds.py" elf "$build" "$out/fuzz_elf"
python3 "$fuzz/file-seeds.py" pdb "$build" "$out/fuzz_pdb"
for kind in text_images demangle d_demangle rust_demangle msvc_demangle; do
  python3 "$fuzz/file-seeds.py" "$kind" "$source_dir" "$out/fuzz_$kind"
done
# Inputs that once found a fault in the text-image readers, kept as they are.
cp "$source_dir"/tests/fixtures/formats/regress/* "$out/fuzz_text_images/"
