#!/usr/bin/env bash
# Builds VUK and runs every test; with CI set, also under AddressSanitizer and
# UndefinedBehaviorSanitizer, and then fuzzes every reader for a short while
# (clang, libFuzzer; the harnesses carry the same sanitizers).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
jobs=$(nproc)
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVUK_WERROR=$werror >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
if [ -n "${CI:-}" ]; then
  cmake -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUK_SANITIZE=ON -DVUK_WERROR=ON >/dev/null
  cmake --build build-san -j"$jobs"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-san --output-on-failure -j"$jobs"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUK_FUZZ=ON >/dev/null
  cmake --build build-fuzz -j"$jobs" --target fuzz_harnesses
  ctest --test-dir build-fuzz -L fuzz --output-on-failure -j"$jobs"
fi
