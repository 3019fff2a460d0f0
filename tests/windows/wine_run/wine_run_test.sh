#!/usr/bin/env bash
# scripts/wine-run and scripts/wine-test when Wine's server dies: the server of a run is made to
# die as an assertion does (SIGABRT) while its program waits for a line of input, and the run must
# end the prefix's processes, say so and go on (or fail) as it promises; a run killed as ctest kills
# a test past its time leaves no process and no prefix copy behind.
#
#   wine_run_test.sh WINE_RUN WINE_TEST
set -uo pipefail
wine_run=$1
wine_test=$2
WAIT=90 # seconds any awaited condition may take (Wine starts slowly on a loaded machine)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/wine_run_test.XXXXXX")
runs=()
cleanup() {
  local p
  for p in "${runs[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${runs[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The program: says it started, waits for a line, then says it finished and ends with 7.
program=(cmd /c "echo started& set /p line=& echo finished %line%& exit 7")

# await WHAT COMMAND...: until COMMAND succeeds, at most WAIT seconds.
await() {
  local what=$1 deadline=$((SECONDS + WAIT))
  shift
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "FAIL: no $what within $WAIT s"
      exit 1
    fi
    sleep 0.2
  done
}
occurs() { [ "$(grep -c -- "$2" "$1" 2>/dev/null)" -ge "$3" ]; }

# start NAME COMMAND...: runs COMMAND in the background, its input a pipe written through fd 7 of
# this shell (input_NAME), its output in $tmp/NAME.out. Sets `run` to its pid.
start() {
  local name=$1
  shift
  rm -f "$tmp/$name.in"
  mkfifo "$tmp/$name.in"
  "$@" <"$tmp/$name.in" >"$tmp/$name.out" 2>&1 &
  run=$!
  runs+=("$run")
  exec 7>"$tmp/$name.in"
}

# The Wine server of the run whose wine-run has pid $1 (its child), once its program started.
server_of() { pgrep -P "$1" -x wineserver64 | head -1; }
abort_server() {
  local server
  server=$(server_of "$1")
  [ -n "$server" ] || { echo "FAIL: no Wine server under wine-run $1"; exit 1; }
  kill -ABRT "$server"
}
# The prefix the server of wine-run $1 serves.
prefix_of() { tr '\0' '\n' <"/proc/$(server_of "$1")/environ" | sed -n 's/^WINEPREFIX=//p'; }
prefix_processes() { grep -lzx -- "WINEPREFIX=$1" /proc/[0-9]*/task/[0-9]*/environ 2>/dev/null; }
nothing_left_of() { [ ! -e "$1" ] && [ -z "$(prefix_processes "$1")" ]; }

# finish: closes the input, waits for the run; sets `status`.
finish() {
  exec 7>&-
  wait "$run"
  status=$?
}

echo "== one death: the program runs once more and its end counts"
start once "$wine_run" "${program[@]}"
await "start" occurs "$tmp/once.out" started 1
abort_server "$run"
await "second start" occurs "$tmp/once.out" started 2
echo go >&7
finish
cat "$tmp/once.out"
[ "$status" = 7 ] || fail "one death: exit status $status, want the program's 7"
grep -q "Wine's server died" "$tmp/once.out" || fail "one death: the death is not reported"
grep -q "running cmd once more on a fresh Wine server" "$tmp/once.out" || fail "one death: the second run is not announced"
grep -q "finished go" "$tmp/once.out" || fail "one death: the second run did not finish"

echo "== two deaths: the run fails and says why"
start twice "$wine_run" "${program[@]}"
await "start" occurs "$tmp/twice.out" started 1
abort_server "$run"
await "second start" occurs "$tmp/twice.out" started 2
abort_server "$run"
finish
cat "$tmp/twice.out"
[ "$status" = 1 ] || fail "two deaths: exit status $status, want 1"
grep -q "died again; giving up" "$tmp/twice.out" || fail "two deaths: no final word"
! grep -q finished "$tmp/twice.out" || fail "two deaths: the program went on"

echo "== under wine-test: the death is noted, the run fails at once, the whole test runs once more"
cat >"$tmp/driver.sh" <<EOF
#!/usr/bin/env bash
# A driver that runs one program and counts its attempts in \$1.
echo attempt >>"\$1"
"$wine_run" ${program[*]@Q}
EOF
start driven "$wine_test" bash "$tmp/driver.sh" "$tmp/attempts"
await "start" occurs "$tmp/driven.out" started 1
abort_server "$(pgrep -P "$(pgrep -P "$run" -x bash | head -1)" -f wine-run | head -1)"
await "second attempt" occurs "$tmp/attempts" attempt 2
await "second start" occurs "$tmp/driven.out" started 2
echo go >&7
finish
cat "$tmp/driven.out"
[ "$status" = 7 ] || fail "wine-test: exit status $status, want the second attempt's 7"
grep -q "running the test once more on fresh servers" "$tmp/driven.out" || fail "wine-test: the second attempt is not announced"
! grep -q "running cmd once more" "$tmp/driven.out" || fail "wine-test: wine-run ran the program again itself"

echo "== a run killed as ctest kills a test leaves nothing behind"
start killed "$wine_run" "${program[@]}"
await "start" occurs "$tmp/killed.out" started 1
prefix=$(prefix_of "$run")
[ -n "$prefix" ] && [ -d "$prefix" ] || { echo "FAIL: no private prefix found"; exit 1; }
disown "$run"
pkill -KILL -P "$run"
kill -KILL "$run"
exec 7>&-
await "end of every process of $prefix and of the prefix copy" nothing_left_of "$prefix"

echo "$failures failed"
[ "$failures" = 0 ]
