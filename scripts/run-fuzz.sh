#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time; a crash, a sanitizer report or
# any single allocation over the malloc limit fails the run.
set -euo pipefail
dir=$1; seconds=${2:-20}
bin="$dir/tests/fuzz"
shopt -s nullglob
targets=("$bin"/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets found in $bin" >&2
  exit 1
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
status=0; passed=0; failed=0; pids=(); names=()
for t in "${targets[@]}"; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  corpus="$dir/corpus/$name"; mkdir -p "$corpus"
  seeds="tests/fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds=""
  "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 -print_final_stats=1 \
       -artifact_prefix="$dir/$name-" "$corpus" $seeds >"$dir/$name.log" 2>&1 &
  pids+=($!); names+=("$name")
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$dir/${names[$i]}.log" | grep -Eo '[0-9]+$' || echo "?")
    echo "fuzz ${names[$i]}: ok, $runs inputs"
    passed=$((passed + 1))
  else
    echo "fuzz ${names[$i]}: FAILED" >&2
    tail -n 60 "$dir/${names[$i]}.log" >&2
    status=1
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
exit $status
