#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (g++ has no libFuzzer) into BUILD_DIR/fuzz and runs
# each for SECONDS from the seed corpus here. Only the pure files the targets reach are compiled:
# the link grammar, the navigation rules, address parsing and UTF-8 checks.
#   fuzz/run_fuzz.sh BUILD_DIR [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$here/../src"
out="$1/fuzz"
seconds="${2:-5}"
cxx="${FUZZ_CXX:-clang++-14}"
command -v "$cxx" >/dev/null || cxx=clang++
mkdir -p "$out"

flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined -I"$src")
read -r -a glib_flags <<<"$(pkg-config --cflags --libs glib-2.0)"
sources=("$src/shell/navigation/app_link.cpp" "$src/shell/navigation/navigation_rules.cpp"
  "$src/shell/navigation/navigation_url.cpp" "$src/util/utf8.cpp" "$src/util/plain_text.cpp")

status=0
for target in app_link workbench_route; do
  binary="$out/${target}_fuzz"
  # Rebuilt only when a source changed.
  if [[ ! -x "$binary" ]] || [[ -n "$(find "$here/${target}_fuzz.cpp" "${sources[@]}" \
    "$src/shell" "$src/util" -newer "$binary" -print -quit)" ]]; then
    "$cxx" "${flags[@]}" "$here/${target}_fuzz.cpp" "${sources[@]}" -o "$binary" \
      -lfmt "${glib_flags[@]}"
  fi
  corpus="$out/corpus-$target"
  mkdir -p "$corpus" "$out/artifacts"
  cp -n "$here/corpus/$target/"* "$corpus/" 2>/dev/null || true
  echo "fuzzing $target for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target-" "$corpus" >"$out/$target.log" 2>&1; then
    echo "$target: the fuzzer stopped on a failure (input kept under $out/artifacts)"
    tail -n 60 "$out/$target.log"
    status=1
  else
    grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$out/$target.log" || true
  fi
done
exit "$status"
