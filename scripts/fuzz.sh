#!/usr/bin/env bash
# The libFuzzer targets of fuzz/ (clang, ASan, UBSan): builds them in ./build-fuzz (or
# $FUZZ_BUILD_DIR), then
#   scripts/fuzz.sh --replay           runs every target once over each file of its seed corpus
#                                      (what scripts/test.sh does; fails when any input fails);
#   scripts/fuzz.sh [target] [seconds] fuzzes one target (default: each in turn) for that long
#                                      (default 60 seconds each). New inputs go to
#                                      build-fuzz/fuzz-work/<target>/corpus, crashes to
#                                      build-fuzz/fuzz-work/<target>/; the seed corpus is only read.
# A crash file that shows a fault belongs in fuzz/<target>/corpus/ once the fault is mended.
# Targets: the folder names under fuzz/ (xml, xml_lines, buffer, serial, utf, codepage, flagfile,
# strassoc, pagedvec, vocab, compiterator, chunkinfolist, chunkforms, direlem, direlem_export, paxrec,
# srvmsg, peerframe, msgframe, acctrec, acctcalls, ctlframe, srvreply, plugmsg,
# plugflags).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"
jobs="${JOBS:-$(nproc)}"

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DQV_FUZZ=ON -DQV_TESTS=OFF -DQV_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target fuzz_all --parallel "$jobs"

targets=()
for d in fuzz/*/; do
  t="$(basename "$d")"
  [ -x "$build_dir/fuzz/fuzz_$t" ] && targets+=("$t")
done

if [ "${1:-}" = "--replay" ]; then
  logs="$build_dir/fuzz-replay"
  rm -rf "$logs" && mkdir -p "$logs"
  pids=()
  for t in "${targets[@]}"; do
    files=(fuzz/"$t"/corpus/*)
    [ -e "${files[0]}" ] || continue  # no file: libFuzzer would start fuzzing
    "$build_dir/fuzz/fuzz_$t" -timeout=60 "${files[@]}" >"$logs/$t.log" 2>&1 &
    pids+=("$!:$t")
  done
  failed=0
  for entry in "${pids[@]}"; do
    if ! wait "${entry%%:*}"; then
      t="${entry#*:}"
      echo "fuzz replay: $t failed on its corpus:"
      grep -E "^Running:|==fuzz==|ERROR|SUMMARY|runtime error" "$logs/$t.log" | tail -20
      failed=1
    fi
  done
  [ "$failed" -eq 0 ] && echo "fuzz replay: every corpus of ${#targets[@]} targets replays clean"
  exit "$failed"
fi

seconds="${2:-60}"
if [ -n "${1:-}" ]; then
  [ -x "$build_dir/fuzz/fuzz_$1" ] || { echo "fuzz: no target '$1' (targets: ${targets[*]})" >&2; exit 2; }
  targets=("$1")
fi
status=0
for t in "${targets[@]}"; do
  work="$build_dir/fuzz-work/$t"
  mkdir -p "$work/corpus"
  echo "== fuzz_$t for ${seconds}s"
  (cd "$work" && "$root/$build_dir/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
     corpus "$root/fuzz/$t/corpus") || status=1
done
exit "$status"
