#!/usr/bin/env bash
# Builds VUK (g++, Release) and runs every test. With CI set, also builds
# build-san/ with clang, AddressSanitizer and UndefinedBehaviorSanitizer, with
# the libFuzzer harnesses of the readers in the same tree, runs every test
# again there, and then fuzzes every reader for a short while. Each step prints
# its wall and CPU time.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
jobs=$(nproc)
werror=OFF
# CI builds from an empty compiler cache, where the unit tests gain more from
# a precompiled header than from the cache (tests/tests.cmake).
pch=OFF
if [ -n "${CI:-}" ]; then
  werror=ON
  pch=ON
fi

# A compiler cache when ccache is installed (CCACHE_DISABLE=1 turns it off).
# Paths are hashed relative to this folder and the build folder's own path is
# left out, so clones and worktrees in other folders share their hits. In its
# depend mode ccache takes the headers a source read from the compiler's own
# dependency file instead of running the preprocessor once more on a miss,
# which a build from an empty cache pays on every source.
launcher=
if command -v ccache >/dev/null 2>&1; then
  launcher=ccache
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
fi

# step NAME COMMAND...: runs the command and prints how long it took.
step() {
  local name=$1
  shift
  local TIMEFORMAT="test.sh: $name: %0R s wall, %0U s user, %0S s sys"
  time "$@"
}

step "configure build" cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVUK_WERROR=$werror -DVUK_UNIT_PCH=$pch \
  -DCMAKE_CXX_COMPILER_LAUNCHER=$launcher >/dev/null
step "build build" cmake --build build -j"$jobs"
step "test build" ctest --test-dir build --output-on-failure -j"$jobs"
if [ -n "${CI:-}" ]; then
  # A build-san/ made earlier with another compiler is configured afresh.
  fresh=()
  if [ -f build-san/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-san/CMakeCache.txt; then
    fresh=(--fresh)
  fi
  # Line tables are all the sanitizers' reports need (functions, files and
  # lines, inlined calls included); full debugging information takes a fifth
  # longer to compile.
  CXX=clang++ step "configure build-san" cmake "${fresh[@]}" -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" -DVUK_SANITIZE=ON -DVUK_FUZZ=ON -DVUK_WERROR=ON \
    -DVUK_UNIT_PCH=ON -DCMAKE_CXX_COMPILER_LAUNCHER=$launcher >/dev/null
  step "build build-san" cmake --build build-san -j"$jobs"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    step "test build-san" ctest --test-dir build-san --output-on-failure -j"$jobs" -LE fuzz
  step "fuzz build-san" ctest --test-dir build-san -L fuzz --output-on-failure -j"$jobs"
  # ThreadSanitizer on the threaded code only, run on its tests (label
  # "threads"), when there are any; the rest of that tree is compiled as in
  # build/, so the compiler cache supplies it. Those tests are end-to-end cases,
  # so only the program and the case runner are built there.
  if ctest --test-dir build -N -L threads | grep -q '^Total Tests: [1-9]'; then
    step "configure build-tsan" cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DVUK_WERROR=ON -DVUK_TSAN=ON \
      -DCMAKE_CXX_COMPILER_LAUNCHER=$launcher >/dev/null
    step "build build-tsan" cmake --build build-tsan -j"$jobs" --target vuk run_case
    step "test build-tsan" ctest --test-dir build-tsan -L threads --output-on-failure -j"$jobs"
  fi
fi
