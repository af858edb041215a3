#!/usr/bin/env bash
# Runs every CTest test of a sanitizer build.
set -euo pipefail
dir=$1; jobs=${2:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
