#!/usr/bin/env bash
# Builds and runs every test: the Release build (with ten two-worker folder
# runs against one worker's, and re-conversions over one mirror folder by
# several workers and by two runs at once), the AddressSanitizer +
# UndefinedBehaviorSanitizer build, the workers' tests in a ThreadSanitizer
# build, and a short smoke run of the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/deps.sh
jobs=$(nproc)

echo "== Release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Two workers against one (folder runs repeated: races that show now and then)"
./bench/workers-stress.sh build 10
echo "== Re-conversions on several workers, and two runs at once over one mirror"
./bench/reconvert-stress.sh build 30

echo "== Sanitizer build (ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVCONV_SANITIZE=ON
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer build (the driver's threads, kvconv's and the window's)"
# The tests of the batch driver, the command line and the window: the
# threads that remain are theirs (each map converts on one thread of a
# worker process). Suppressions cover races inside system libraries only
# (tests/tsan.supp says why each); Qt forks for QProcess with its threads
# running, and the child only runs a program (die_after_fork=0).
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVCONV_TSAN=ON -DKVCONV_BENCH=OFF
cmake --build build-tsan --target batch_test cli_test gui_test kvconv kvconv-gui kvconv-picture kvconv-worker \
  test_worker test_picture_helper zipopenhold
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 die_after_fork=0" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(BatchDriver|FindMaps|Update|Workers|Kvconv|ProgressLine|Terminal)\.|^gui_test$'

echo "== Fuzz targets (smoke run; long runs: see fuzz/README.md)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKVCONV_FUZZ=ON -DKVCONV_TESTS=OFF -DKVCONV_BENCH=OFF
cmake --build build-fuzz
# New inputs go to a scratch folder, so the seed corpora stay as committed.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in build-fuzz/fuzz/*_fuzzer; do
  name=$(basename "$target" _fuzzer)
  mkdir -p "$scratch/$name"
  "$target" -runs=20000 -seed=1 "$scratch/$name" "fuzz/corpus/$name" 2>&1 | tail -n 1
done
echo "All tests passed."
