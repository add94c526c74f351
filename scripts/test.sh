#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite: the native normal and
# sanitizer builds, the clang build with its tests, clang-tidy and the fuzz runs, then the device
# (32-bit ARM) build with its tests under qemu-arm, its stripped device tree, its package and its
# size report. Prints the time of every stage.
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
# Each stage is a preset of CMakePresets.json: `cmake --preset NAME`, `cmake --build --preset
# NAME`, `ctest --preset NAME` run it by hand.
build_preset() {
  cmake --preset "$1"
  cmake --build --preset "$1" -j"$jobs"
}
run_tests() {
  ctest --preset "$1" -j"$jobs"
}

report() {
  echo "Stage times:"
  printf '%s\n' "${times[@]}"
  if ((${#failed[@]})); then
    echo "Failed: ${failed[*]}"
    exit 1
  fi
}

stage "native build" build_preset native
test_stage "native tests" run_tests native
if ((quick)); then
  report
  exit 0
fi

stage "sanitizer build" build_preset asan
test_stage "sanitizer tests" run_tests asan

# The whole tree with clang as well (a second compiler finds what the first lets through), with
# the libFuzzer targets; the checks of .clang-tidy over every translation unit of that build (any
# finding fails the stage); then bounded fuzzing of the request handling and the files.
stage "clang build" build_preset clang
test_stage "clang tests" run_tests clang
test_stage "clang-tidy" run_tests tidy
test_stage "fuzz runs" run_tests fuzz

# The device build. Tests labelled hw need the umockdev preload, which cannot load into ARM
# processes: they are native only.
stage "armhf build" build_preset armhf
test_stage "armhf tests (qemu-arm)" run_tests armhf
rm -rf build-arm/device-root build-arm/package
stage "armhf device tree" cmake --install build-arm --prefix build-arm/device-root --strip
stage "armhf package" cpack --config build-arm/CPackConfig.cmake -B build-arm/package
scripts/size-report.sh build-arm/device-root >build-arm/size-report.txt

echo
echo "Device tree: build-arm/device-root; package: $(ls build-arm/package/*.deb)"
echo "Size report: build-arm/size-report.txt"
report
