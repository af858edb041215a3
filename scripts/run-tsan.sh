#!/usr/bin/env bash
# Runs the threaded tests of the ThreadSanitizer build (the CTest names the
# build wrote into threaded-tests.regex); a race report fails its test.
set -euo pipefail
dir=$1; jobs=${2:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
# Reports of code inside Qt's libraries are left out (Qt is not instrumented);
# the process exits with 66 after any report that remains. The tests start
# programs with QProcess from a process that has threads: the child only
# execs, so the checker need not end it (die_after_fork=0).
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$root/tests/tsan.supp:ignore_noninstrumented_modules=1:exitcode=66:halt_on_error=0:second_deadlock_stack=1:history_size=4:die_after_fork=0}
export QT_QPA_PLATFORM=offscreen
# The soak at a tenth of its cycles.
export ZOR_SOAK_CYCLES_PER_READER=${ZOR_SOAK_CYCLES_PER_READER:-10}
ctest --test-dir "$dir" -j "$jobs" --output-on-failure -R "$(cat "$dir/threaded-tests.regex")"
