#!/usr/bin/env bash
# Builds VUK (Release) and runs it: with no arguments on the shipped example, else with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target vuk >/dev/null
if [ $# -eq 0 ]; then
  cd examples
  exec ../build/vuk "procedure example.vuk;" < /dev/null
fi
exec build/vuk "$@"
