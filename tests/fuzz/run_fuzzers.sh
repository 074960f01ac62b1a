#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# BUILD_DIR and runs each for SECONDS over its seeds, as many at a time as there are cores; a
# crash, leak, sanitizer report or time-out fails the script and leaves the input under
# BUILD_DIR/fuzz-artifacts.
#   tests/fuzz/run_fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail

if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$1
seconds=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fuzz_dir=$source_dir/tests/fuzz

if ! command -v clang++ >/dev/null; then
  echo "clang++ is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Warnings fail the gcc builds; clang's own set of them here would only keep the fuzzers off.
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKICKLET_FUZZ=ON -DKICKLET_CORE_ONLY=ON \
  -DKICKLET_TESTS=OFF -DKICKLET_BENCH=OFF -DKICKLET_WERROR=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --target fuzz_launch_file fuzz_update_metadata fuzz_terminal_text \
  fuzz_project_tasks

mkdir -p "$build/fuzz-artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# One fuzzer's run; its output goes to its log, which is printed when it fails.
fuzz() {
  local fuzzer=$1
  # New inputs go to the first folder; the checked-in seeds are only read.
  local corpus=$build/fuzz-corpus/$fuzzer
  mkdir -p "$corpus"
  local seeds=("$fuzz_dir/seeds/$fuzzer")
  if [ "$fuzzer" = launch_file ]; then seeds+=("$source_dir/examples"); fi
  local dict=$fuzz_dir/json.dict
  if [ "$fuzzer" = terminal_text ]; then dict=$fuzz_dir/terminal.dict; fi
  "$build/tests/fuzz/fuzz_$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=16384 -dict="$dict" -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$fuzzer-" "$corpus" "${seeds[@]}" \
    >"$build/fuzz-artifacts/$fuzzer.log" 2>&1
}
# Each fuzzer is one process that keeps one core busy for its time: they run as many at a time
# as there are cores, so each still gets SECONDS of a whole core.
cores=$(nproc 2>/dev/null || echo 1)
fuzzers=(launch_file update_metadata terminal_text project_tasks)
for fuzzer in "${fuzzers[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n || true; done
  echo "== fuzz_$fuzzer for ${seconds}s"
  rm -f "$build/fuzz-artifacts/$fuzzer.status"
  {
    status=0
    fuzz "$fuzzer" || status=$?
    echo "$status" >"$build/fuzz-artifacts/$fuzzer.status"
  } &
done
wait
failed=()
for fuzzer in "${fuzzers[@]}"; do
  if [ "$(cat "$build/fuzz-artifacts/$fuzzer.status" 2>/dev/null)" = 0 ]; then
    grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz-artifacts/$fuzzer.log" |
      sed "s/^/fuzz_$fuzzer: /" || true
  else
    tail -n 60 "$build/fuzz-artifacts/$fuzzer.log" >&2
    failed+=("fuzz_$fuzzer")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "${failed[*]} failed; the inputs are in $build/fuzz-artifacts" >&2
  exit 1
fi
