#!/usr/bin/env bash
# scripts/wine-run and scripts/wine-test when Wine's server dies: the server is made to die as on a
# failed assertion (SIGABRT, which it ends on) while programs on it wait for a line of input, and
# every run must end, say so and go on (or fail) as promised. A run killed as ctest kills a test
# past its time leaves nothing behind, nor does a server once its programs are done.
#
#   wine_run_test.sh WINE_RUN WINE_TEST WINDOW_PROBE
#
# A private server with a display starts its desktop before the program and waits for it: with
# every desktop process held back for 15 s (longer than the 10 s a program that starts one waits
# for it), the program's window is made all the same.
# The runs use a prefix of the test's own (a copy of the tree's), so that the deaths it causes
# touch no other test. It lives in the test's folder, which a guard outside ctest's process tree
# removes with everything of the prefix once the test has ended, however it ended.
set -uo pipefail
wine_run=$1
wine_test=$2
window_probe=$3
WAIT=120 # seconds any awaited condition may take (Wine starts slowly on a loaded machine)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/wine_run_test.XXXXXX")
"$wine_run" --remove-when-gone $$ "$tmp"
runs=()
failures=0

tree_prefix=${KIT_WINEPREFIX:-${TMPDIR:-/tmp}/kit-wineprefix-$(id -u)}
"$wine_run" cmd /c exit >/dev/null 2>&1 || { echo "FAIL: cannot run Wine in $tree_prefix"; exit 1; }
"$wine_run" --copy-prefix "$tmp/prefix" || { echo "FAIL: cannot copy $tree_prefix"; exit 1; }
export KIT_WINEPREFIX=$tmp/prefix

prefix_processes() { grep -lzx -- "WINEPREFIX=$1" /proc/[0-9]*/task/[0-9]*/environ 2>/dev/null; }
# The process of an environment file that prefix_processes names (/proc/PID/task/TID/environ).
process_of() {
  local pid=${1#/proc/}
  echo "${pid%%/*}"
}
# The runs still going are asked to end, and killed after 60 s (their guards clean up then).
cleanup() {
  local p killer
  for p in "${runs[@]}"; do kill -TERM "$p" 2>/dev/null; done
  { sleep 60 && kill -KILL "${runs[@]}" 2>/dev/null; } &
  killer=$!
  for p in "${runs[@]}"; do wait "$p" 2>/dev/null; done
  kill "$killer" 2>/dev/null
  "$wine_run" --remove-prefix "$KIT_WINEPREFIX"
  rm -rf "$tmp"
}
trap cleanup EXIT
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

# start NAME COMMAND...: runs COMMAND in the background, its input the pipe $tmp/NAME.in, its output
# in $tmp/NAME.out. Sets `run` to its pid; `feed NAME LINE` writes a line to its input.
start() {
  local name=$1
  shift
  mkfifo "$tmp/$name.in"
  "$@" <"$tmp/$name.in" >"$tmp/$name.out" 2>&1 &
  run=$!
  runs+=("$run")
  # Held open until the end, so that the input ends only when the test says so.
  eval "exec {in_$name}>\"\$tmp/\$name.in\""
}
feed() { local fd="in_$1"; echo "$2" >&"${!fd}"; }
finish() {
  local fd="in_$1"
  eval "exec ${!fd}>&-"
  wait "$2"
  status=$?
}

# The shared server of the test's prefix, and the server of the one private copy.
shared_server() { cut -d' ' -f1 "$KIT_WINEPREFIX.server" 2>/dev/null; }
own_server() { cat "$KIT_WINEPREFIX".run.*/prefix.server 2>/dev/null | cut -d' ' -f1; }
abort() { [ -n "$1" ] && kill -ABRT "$1"; }
# Kill the shared server as a failed assertion does, with the words it prints before it ends.
kill_shared() {
  echo "wineserver: sock.c:1122: an assertion failed" >>"$(cut -d' ' -f4 "$KIT_WINEPREFIX.server")"
  abort "$(shared_server)"
}
kill_own() { abort "$(own_server)"; }
# through_death NAME KILL COMMAND...: runs COMMAND (which runs `program`) as NAME, calls KILL once
# the program has started, and lets the program's second start finish; sets `status`.
through_death() {
  local name=$1 kill=$2
  shift 2
  start "$name" "$@"
  await "start" occurs "$tmp/$name.out" started 1
  "$kill"
  await "second start" occurs "$tmp/$name.out" started 2
  feed "$name" go
  finish "$name" "$run"
  cat "$tmp/$name.out"
}
nothing_left_of() { [ ! -e "$1" ] && [ -z "$(prefix_processes "$1")" ]; }
# find_boot: true while a keeper boots a server of the test's prefix; sets `boot_pid` to the boot's
# own process (the keeper's child, tagged KIT_WINE_RUN=boot) and `dead` to its server (pid.start).
find_boot() {
  local environ environs pid fields
  environs=$(prefix_processes "$KIT_WINEPREFIX")
  [ -n "$environs" ] || return 1
  # shellcheck disable=SC2086
  for environ in $(grep -lzx -- "KIT_WINE_RUN=boot" $environs 2>/dev/null); do
    pid=$(process_of "$environ")
    read -r -a fields <<<"$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null)"
    grep -qzx -- "KIT_WINE_KEEPER=$KIT_WINEPREFIX" "/proc/${fields[1]:-0}/environ" 2>/dev/null || continue
    boot_pid=$pid
    dead=$(tr '\0' '\n' <"$environ" 2>/dev/null | sed -n 's/^KIT_WINE_SERVER=//p')
    [ -n "$dead" ] && return 0
  done
  return 1
}
stopped() { [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" = T ]; }
server_processes() { grep -lzx -- "KIT_WINE_SERVER=$1" /proc/[0-9]*/task/[0-9]*/environ 2>/dev/null; }

echo "== a server that dies while its keeper boots it: the run says so, runs once more and ends as its program does; nothing of that server is left"
# The boot's process is held stopped, so that the boot cannot end before its server dies. A boot
# that ended before it could be held is tried again on a fresh server.
held=
for attempt in 1 2 3; do
  "$wine_run" --stop-prefix "$KIT_WINEPREFIX"
  start boot$attempt "$wine_run" "${program[@]}"
  await "a boot" find_boot
  kill -STOP "$boot_pid" 2>/dev/null
  if stopped "$boot_pid"; then
    abort "${dead%%.*}"
    held=boot$attempt
    break
  fi
  echo "(the boot ended before it was held; once more)"
  await "start" occurs "$tmp/boot$attempt.out" started 1
  feed boot$attempt go
  finish boot$attempt "$run"
done
[ -n "$held" ] || { echo "FAIL: no boot could be held in 3 tries"; exit 1; }
await "start" occurs "$tmp/$held.out" started 1
feed "$held" go
finish "$held" "$run"
cat "$tmp/$held.out"
[ "$status" = 7 ] || fail "death at boot: exit status $status, want the program's 7"
grep -q "Wine's server did not start for cmd" "$tmp/$held.out" || fail "death at boot: not reported"
grep -q "running cmd once more on a fresh Wine server" "$tmp/$held.out" || fail "death at boot: the second run is not announced"
await "end of every process of the server that died at boot" eval '[ -z "$(server_processes "$dead")" ]'

echo "== one death under two programs on one server: both say so with the server's last words, run once more and end as their programs do"
start first "$wine_run" "${program[@]}"
first=$run
start second "$wine_run" "${program[@]}"
second=$run
await "both starts" eval 'occurs "$tmp/first.out" started 1 && occurs "$tmp/second.out" started 1'
kill_shared
await "both second starts" eval 'occurs "$tmp/first.out" started 2 && occurs "$tmp/second.out" started 2'
feed first one
feed second two
finish first "$first"
first_status=$status
finish second "$second"
cat "$tmp/first.out" "$tmp/second.out"
[ "$first_status" = 7 ] && [ "$status" = 7 ] || fail "one death: exit status $first_status and $status, want the programs' 7"
for name in first second; do
  out=$tmp/$name.out
  grep -q "Wine's server died" "$out" || fail "one death, $name: the death is not reported"
  grep -q "^    wineserver: sock.c:1122: an assertion failed" "$out" || fail "one death, $name: no last words of the server"
  grep -q "running cmd once more on a fresh Wine server" "$out" || fail "one death, $name: the second run is not announced"
done
grep -q "finished one" "$tmp/first.out" && grep -q "finished two" "$tmp/second.out" || fail "one death: a second run did not finish"

echo "== a program whose process Wine's server kills while it exits (as on a busy machine): the run ends with the program's status"
cc -shared -fPIC -o "$tmp/slow_exit.so" "$(dirname "$0")/slow_exit.c" -ldl || { echo "FAIL: cannot build slow_exit.so"; exit 1; }
LD_PRELOAD=$tmp/slow_exit.so "$wine_run" cmd /c "exit 9" >"$tmp/slow.out" 2>&1
status=$?
cat "$tmp/slow.out"
[ "$status" = 9 ] || fail "slow exit: exit status $status, want the program's 9"
! grep -q "ended by signal" "$tmp/slow.out" || fail "slow exit: reported as killed"

echo "== a program killed before it ended: the run says by which signal, and fails"
start killed_early "$wine_run" "${program[@]}"
await "start" occurs "$tmp/killed_early.out" started 1
# The process wine-run started (the exit hook's KIT_WINE_EXIT_PID names it).
for environ in $(prefix_processes "$KIT_WINEPREFIX"); do
  pid=$(process_of "$environ")
  ! grep -qzx -- "KIT_WINE_EXIT_PID=$pid" "$environ" 2>/dev/null || kill -KILL "$pid"
done
finish killed_early "$run"
cat "$tmp/killed_early.out"
[ "$status" = 137 ] || fail "killed early: exit status $status, want 137"
grep -q "wine-run: cmd was ended by signal 9 (SIGKILL); it did not end by itself" "$tmp/killed_early.out" ||
  fail "killed early: the signal is not reported"

echo "== two deaths: the run fails and says why"
start twice "$wine_run" "${program[@]}"
await "start" occurs "$tmp/twice.out" started 1
kill_shared
await "second start" occurs "$tmp/twice.out" started 2
kill_shared
finish twice "$run"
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
through_death driven kill_shared "$wine_test" bash "$tmp/driver.sh" "$tmp/attempts"
[ "$status" = 7 ] || fail "wine-test: exit status $status, want the second attempt's 7"
occurs "$tmp/attempts" attempt 2 || fail "wine-test: the driver did not run twice"
grep -q "running the test once more on fresh servers" "$tmp/driven.out" || fail "wine-test: the second attempt is not announced"
! grep -q "running cmd once more" "$tmp/driven.out" || fail "wine-test: wine-run ran the program again itself"

echo "== a private prefix: one death, the program runs once more on a fresh copy"
through_death own kill_own "$wine_run" --own-prefix "${program[@]}"
[ "$status" = 7 ] || fail "private prefix: exit status $status, want 7"
grep -q "running cmd once more on a fresh Wine server" "$tmp/own.out" || fail "private prefix: the second run is not announced"

echo "== a run killed as ctest kills a test leaves nothing behind"
start killed "$wine_run" --own-prefix "${program[@]}"
await "start" occurs "$tmp/killed.out" started 1
copy=$(echo "$KIT_WINEPREFIX".run.*/prefix)
[ -d "$copy" ] || { echo "FAIL: no private prefix found"; exit 1; }
start killed_shared "$wine_run" "${program[@]}"
await "start" occurs "$tmp/killed_shared.out" started 1
for run in "${runs[@]: -2}"; do
  disown "$run"
  pkill -KILL -P "$run"
  kill -KILL "$run"
done
await "end of every process of the private prefix and of the copy" nothing_left_of "$copy"
# The shared server ends its time after its last program, and its keeper what is left of it.
await "end of every process of the shared prefix" eval '[ -z "$(prefix_processes "$KIT_WINEPREFIX")" ]'

# A display of the test's own, outside ctest's process tree like the guard: a display server killed
# with the test would leave its lock in the temporary folder. Its watcher ends it once the test is
# done with it or gone.
start_display() {
  setsid -f bash -c '
    Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$2/display.new" >"$2/xvfb.log" 2>&1 &
    server=$!
    while kill -0 "$1" 2>/dev/null && [ ! -e "$2/probe.done" ] && kill -0 "$server" 2>/dev/null; do sleep 0.5; done
    kill -TERM "$server" 2>/dev/null
    for tries in $(seq 100); do kill -0 "$server" 2>/dev/null || exit; sleep 0.1; done
    kill -KILL "$server"' _ $$ "$tmp" </dev/null >/dev/null 2>&1
  await "display" grep -q . "$tmp/display.new"
  mv "$tmp/display.new" "$tmp/display"
}

echo "== a desktop slow to start: the program's window is made all the same"
# Holds every explorer.exe of the private copy (the desktop, and any that a program starts) stopped
# for 15 s from its start, until the probe is done.
hold_desktops() {
  local p held=" "
  until [ -e "$tmp/probe.done" ]; do
    for p in $(prefix_processes "$(echo "$KIT_WINEPREFIX".run.*/prefix)" | cut -d/ -f3 | sort -u); do
      [[ $held != *" $p "* ]] && [ "$(cat "/proc/$p/comm" 2>/dev/null)" = explorer.exe ] || continue
      held+="$p "
      kill -STOP "$p" && echo "desktop held" && { sleep 15; kill -CONT "$p"; } &
    done
    sleep 0.02
  done
  wait
}
hold_desktops >"$tmp/held.out" 2>&1 &
holder=$!
runs+=("$holder")
start_display
DISPLAY=:$(cat "$tmp/display") "$wine_run" --own-prefix "$window_probe" >"$tmp/probe.out" 2>&1
status=$?
touch "$tmp/probe.done"
wait "$holder"
cat "$tmp/held.out" "$tmp/probe.out"
grep -q "desktop held" "$tmp/held.out" || fail "slow desktop: no desktop was held"
[ "$status" = 0 ] && grep -q "window made" "$tmp/probe.out" || fail "slow desktop: no window (exit status $status)"

echo "$failures failed"
[ "$failures" = 0 ]
