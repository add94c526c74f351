#!/usr/bin/env bash
# Longer fuzzing than the test command's: every fuzz target (or those whose name matches
# PATTERN) for SECONDS each (default 600), one after the other, each on its corpus, in a build
# of its own (build-fuzz-long). The log with each run's executions per second and coverage is
# build-fuzz-long/fuzz.log; crash inputs are left in build-fuzz-long/tests/<component>/.
# Usage: scripts/fuzz.sh [SECONDS] [PATTERN]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
pattern=${2:-fuzz_}
scripts/deps.sh >/dev/null
cmake -S . -B build-fuzz-long -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMU_FUZZ=ON -DOMU_BENCH=OFF \
  -DOMU_FUZZ_SECONDS="$seconds" -DOMU_FUZZ_RUNS=-1 >/dev/null
cmake --build build-fuzz-long --target fuzz_targets
status=0
ctest --test-dir build-fuzz-long -L '^fuzz$' -R "$pattern" -V -j1 \
  >build-fuzz-long/fuzz.log 2>&1 || status=$?
grep -E '^[0-9]+: (Test command|#[0-9]+[[:space:]]+DONE)|crash-|ERROR' build-fuzz-long/fuzz.log || true
exit $status
