#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite: the native normal and
# sanitizer builds, then the device (32-bit ARM) build with its tests under qemu-arm, its
# stripped device tree, its package and its size report. Prints the time of every stage.
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   the native build and its tests only, for a fast local loop
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
  esac
done
if ((quick)); then
  scripts/deps.sh
else
  scripts/deps.sh --armhf
fi

jobs=$(nproc)
times=()
failed=()
# A failing build stops the run; a failing test stage is reported at the end, after the others.
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  times+=("$(printf '%6ds  %s' $((SECONDS - start)) "$name")")
}
test_stage() {
  local name=$1 start=$SECONDS
  shift
  if ! "$@"; then
    failed+=("$name")
    name+=" (FAILED)"
  fi
  times+=("$(printf '%6ds  %s' $((SECONDS - start)) "$name")")
}
build_dir() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j"$jobs"
}
run_tests() {
  local dir=$1
  shift
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600 --no-tests=error "$@"
}

report() {
  echo "Stage times:"
  printf '%s\n' "${times[@]}"
  if ((${#failed[@]})); then
    echo "Failed: ${failed[*]}"
    exit 1
  fi
}

stage "native build" build_dir build -DCMAKE_BUILD_TYPE=RelWithDebInfo
test_stage "native tests" run_tests build
if ((quick)); then
  report
  exit 0
fi

stage "sanitizer build" build_dir build-asan -DCMAKE_BUILD_TYPE=Debug -DOMU_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  test_stage "sanitizer tests" run_tests build-asan

# Bounded fuzzing of the request handling and the configuration files (libFuzzer needs clang).
fuzz_build() {
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMU_FUZZ=ON -DOMU_BENCH=OFF
  cmake --build build-fuzz -j"$jobs" --target fuzz_targets
}
stage "fuzz build" fuzz_build
test_stage "fuzz runs" run_tests build-fuzz -L '^fuzz$'

# The device build. Tests labelled hw need the umockdev preload, which cannot load into ARM
# processes: they are native only.
stage "armhf build" build_dir build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
test_stage "armhf tests (qemu-arm)" run_tests build-arm -LE '^hw$'
rm -rf build-arm/device-root build-arm/package
stage "armhf device tree" cmake --install build-arm --prefix build-arm/device-root --strip
stage "armhf package" cpack --config build-arm/CPackConfig.cmake -B build-arm/package
scripts/size-report.sh build-arm/device-root >build-arm/size-report.txt

echo
echo "Device tree: build-arm/device-root; package: $(ls build-arm/package/*.deb)"
echo "Size report: build-arm/size-report.txt"
report
