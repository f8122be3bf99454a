#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each reader's harness for
# SECONDS of its own time, one after the other, starting from the seeds of the
# robustness sweep. Usage: fuzz/run.sh SECONDS [FAMILY...]
# Needs clang and libclang-rt-14-dev (not project requirements). Prints one
# line per reader: executions, new corpus size and whether it found anything;
# reports and crashing inputs stay in build/fuzz-clang/findings/<family>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [FAMILY...]}
shift
build=build/fuzz-clang

CC=clang CXX=clang++ cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DARDENVALE_FUZZ=ON -DARDENVALE_TESTS=OFF -DARDENVALE_BENCH=OFF >/dev/null
families=("$@")
if [ ${#families[@]} -eq 0 ]; then
  mapfile -t families < <(cmake --build "$build" --target help | sed -n 's/^fuzz_\([a-z0-9]*\): .*/\1/p' |
                          grep -v '^seeds$' | sort)
fi
targets=(fuzz_seeds)
for f in "${families[@]}"; do targets+=("fuzz_$f"); done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

corpus=$build/corpus
findings=$build/findings
"$build/fuzz/fuzz_seeds" "$corpus" >/dev/null
for f in "${families[@]}"; do
  mkdir -p "$corpus/$f" "$findings/$f"
  log=$findings/$f/log.txt
  status=0
  # Each harness may use up to 2 GB; anything above is a finding, as is a
  # single input running longer than 10 s.
  "$build/fuzz/fuzz_$f" "$corpus/$f" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/$f/" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(ls "$findings/$f" | grep -cv '^log.txt$' || true)
  printf '%-6s %10s executions in %s s, corpus %5d files, exit %d, %d findings\n' \
    "$f" "${runs:-?}" "$seconds" "$(ls "$corpus/$f" | wc -l)" "$status" "$found"
done
