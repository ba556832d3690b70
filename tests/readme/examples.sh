#!/usr/bin/env bash
# Runs the examples of README.md as written, so that an example that fails
# cannot stay in it unseen.
#
#   examples.sh BUILD_DIR README
#
# Every indented block of the README and every inline `build/vuk "..."` is
# taken in turn: the lines that run the program (build/vuk, build/simmatrix)
# run in a fresh folder where build/ is BUILD_DIR and data.xread a small
# matrix, and must end with status 0 and without an error; the block that
# starts a message-passing daemon runs line by line (with a daemon of its own,
# see ../parallel/with_pvmd.sh) and its job must bring back its results. The
# lines that build or test the project (cmake, run.sh, test.sh, the tools
# that run for hours) are what the CI itself runs, and a host file is no
# command: both are passed over. Any other block fails the test, so that a new
# kind of example is not left out unseen.
set -u
build=$(cd "$1" && pwd) || exit 2
readme=$(realpath "$2") || exit 2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vuk-readme.XXXXXX") || exit 2
export PVM_ROOT=${PVM_ROOT:-/usr/lib/pvm3}
export PVM_ALLOW_ROOT=1
# the daemon's files in a folder of its own: it never meets another daemon
export PVM_TMP=$work/pvm
mkdir "$PVM_TMP" "$work/run" "$work/run/examples"
daemon=
cleanup() {
  if [ -e "$PVM_TMP/hostfile" ]; then "$here/../parallel/pvmd_ctl.sh" halt; fi
  [ -n "$daemon" ] && wait "$daemon" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

run=$work/run
ln -s "$build" "$run/build"
"$build/simmatrix" 12 40 7 > "$run/data.xread" || exit 2
failed=0
fail() {
  echo "FAIL: $1"
  shift
  for f in "$@"; do [ -s "$f" ] && sed 's/^/    /' "$f"; done
  failed=1
}

# Runs one line as written in the folder of the examples; its output goes to
# $work/out and $work/err. Sets rc.
run_line() {
  (cd "$run" && bash -c "$1") </dev/null >"$work/out" 2>"$work/err"
  rc=$?
}

# A run of the program: status 0, and no error (an error shows the line read
# with a caret under the place it stopped).
check_vuk_line() {
  run_line "$1"
  if [ "$rc" -ne 0 ] || grep -Eq '^ *\^ *$' "$work/out" "$work/err"; then
    fail "'$1' ended with status $rc or an error:" "$work/out" "$work/err"
    return 1
  fi
  echo "ran: $1"
}

# The block of the parallel mode: a host file, the daemon started in the
# background, a job, the daemon halted. After the line that starts the
# daemon the test waits until it runs, as a person typing the lines does.
pvm_block() {
  local line
  if [ ! -x "$PVM_ROOT/lib/pvmd" ]; then
    echo "not run (no message-passing daemon installed): the parallel mode's example"
    return
  fi
  while IFS= read -r line; do
    case "$line" in
    *'pvmd '*'&'*)
      # started from this shell, so that the test waits for it at the end
      cd "$run" && eval "$line" </dev/null >"$work/daemon.out" 2>&1
      daemon=$!
      cd "$work" || return
      cp "$run/hostfile" "$PVM_TMP/hostfile"
      for _ in $(seq 600); do
        [ -e "$PVM_TMP/pvmd.$(id -u)" ] && break
        sleep 0.1
      done
      [ -e "$PVM_TMP/pvmd.$(id -u)" ] || { fail "'$line' started no daemon:" "$work/daemon.out"; return; }
      echo "ran: $line"
      ;;
    build/vuk*)
      check_vuk_line "$line" || return
      tr '\r' '\n' <"$work/err" | grep -q '^Got results from j (4 slave tasks)' ||
        { fail "'$line' brought back no results:" "$work/out" "$work/err"; return; }
      ;;
    *'/lib/pvm' | *'/lib/pvm '*)
      # the halting daemon ends the console that asked it with SIGTERM
      run_line "$line"
      [ "$rc" -eq 0 ] || [ "$rc" -eq 143 ] || fail "'$line' ended with status $rc:" "$work/out" "$work/err"
      for _ in $(seq 300); do
        [ -z "$("$here/../parallel/pvmd_ctl.sh" daemons)" ] && break
        sleep 0.1
      done
      [ -z "$("$here/../parallel/pvmd_ctl.sh" daemons)" ] || fail "'$line' left the daemon running"
      wait "$daemon" 2>/dev/null
      daemon=
      echo "ran: $line"
      ;;
    *)
      run_line "$line"
      [ "$rc" -eq 0 ] || { fail "'$line' ended with status $rc:" "$work/out" "$work/err"; return; }
      echo "ran: $line"
      ;;
    esac
  done <<<"$1"
  if grep -hE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$PVM_TMP"/pvml.* >/dev/null 2>&1; then
    fail "a task's sanitizer report, from the daemon's log:" "$PVM_TMP"/pvml.*
  fi
}

# The indented blocks: one begins after a blank line with a line indented by
# four blanks and ends at the next blank line. Each is written with its lines
# joined by a newline and the blocks ended by a NUL.
blocks() {
  awk 'inb && /^$/ { printf "%c", 0; inb = 0 }
       !inb && blank && /^    [^ ]/ { inb = 1; first = 1 }
       inb { sub(/^    /, ""); if (!first) printf "\n"; printf "%s", $0; first = 0 }
       { blank = ($0 == "") }
       END { if (inb) printf "%c", 0 }' "$readme"
}

while IFS= read -r -d '' block; do
  first=${block%%$'\n'*}
  case "$first" in
  *'> hostfile')
    pvm_block "$block"
    ;;
  '* '*)
    echo "passed over (a host file): $first"
    ;;
  build/vuk* | build/simmatrix* | *'build --target simmatrix')
    while IFS= read -r line; do
      case "$line" in
      cmake*) echo "passed over (builds the project): $line" ;;
      build/simmatrix*'> examples/'*)
        # the example matrix of the project is made by this very line
        run_line "$line"
        target=${line#*> }
        target=${target%% *}
        if [ "$rc" -ne 0 ] || ! cmp -s "$run/$target" "$(dirname "$readme")/$target"; then
          fail "'$line' did not make the project's $target (status $rc)" "$work/err"
        else
          echo "ran: $line"
        fi
        ;;
      build/vuk*) check_vuk_line "$line" ;;
      *) fail "an example line this test does not know: '$line'" ;;
      esac
    done <<<"$block"
    ;;
  ./run.sh* | ./test.sh* | cmake* | CC=* | CXX=* | tools/* | tests/fuzz/* | build-bench/*)
    echo "passed over (builds or tests the project): $first"
    ;;
  *)
    fail "an example this test does not know: '$first'"
    ;;
  esac
done < <(blocks)

# the examples written inside the text
while IFS= read -r line; do
  check_vuk_line "$line"
done < <(grep -o '`build/vuk "[^`]*`' "$readme" | tr -d '`')

[ "$failed" -eq 0 ] && echo "PASS"
exit "$failed"
