#!/usr/bin/env bash
# Installs the Debian packages needed to build and test VUK, when missing.
set -euo pipefail
# clang and its runtime libraries build the fuzz harnesses (libFuzzer);
# rsvg-convert (librsvg2-bin) renders the SVG diagrams in a test and xmllint
# (libxml2-utils) checks that the plot files are well-formed; pvm and
# pvm-dev are the message-passing engine of the parallel mode (its daemon, its
# console and the library); libtcc-dev and tcc (its run-time library and headers) compile
# and run C scripts in memory; ccache lets ./test.sh reuse what earlier builds compiled.
pkgs=(g++ make cmake libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev diffutils tmux clang libclang-rt-dev librsvg2-bin
      libxml2-utils pvm pvm-dev ccache
      libtcc-dev tcc)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get update -qq
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Missing packages (run as root to install): ${missing[*]}" >&2
  exit 1
fi
