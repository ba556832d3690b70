#!/usr/bin/env bash
# The include check passes on the sources, and fails on a copy of them into
# which an upward include has been put on purpose.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
"$root/scripts/check_layers.sh" "$root/src"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/src" "$work/src"
echo '#include "trees/treebuf.h"' >> "$work/src/shell/output.cpp"
if out=$("$root/scripts/check_layers.sh" "$work/src" 2>&1); then
    echo "the check passed an include of trees/ from shell/"
    exit 1
fi
if ! grep -q '^shell/output.cpp: includes "trees/treebuf.h" from a higher layer$' <<<"$out"; then
    printf 'the check failed without naming the upward include:\n%s\n' "$out"
    exit 1
fi
echo "an upward include put in on purpose is caught"
