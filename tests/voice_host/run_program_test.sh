#!/usr/bin/env bash
# voice_host_run with the fixture plug-in: it starts the plug-in, prints its log, and on SIGTERM shuts
# it down and ends cleanly. Usage: run_program_test.sh VOICE_HOST_RUN FIXTURE_LIBRARY
set -euo pipefail
run=$1
fixture=$2
out=$(mktemp -d "${TMPDIR:-/tmp}/voice_host_run_test.XXXXXX")
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT

fail() { echo "FAIL: $*"; echo "--- output:"; cat "$out/stdout" "$out/stderr" 2>/dev/null || true; exit 1; }

# Waits (at most 20 s) until the output holds the text.
await() {
  for _ in $(seq 200); do
    grep -qF "$1" "$out/stdout" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "voice_host_run ended before printing '$1'"
    sleep 0.1
  done
  fail "no '$1' within 20 s"
}

VOICE_HOST_FIXTURE_REQUEST=hello "$run" "$fixture" >"$out/stdout" 2>"$out/stderr" &
pid=$!
await "Fixture(4): Fixture started"
# The request sent at start is answered like a server would: "ok" with the plug-in's return code.
await "Fixture(4): answer 1 rcvoice_host_fixture_1 0 ok []"
await "voice_host_run: running"
grep -qF "loaded Fixture 0.1 (interface 23)" "$out/stdout" || fail "no load line"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
grep -qF "Fixture(4): Fixture stopped" "$out/stdout" || fail "shutdown did not run"
grep -qF "voice_host_run: stopped cleanly" "$out/stdout" || fail "not stopped cleanly"

# Bad input: no arguments, an unknown option, a library that does not exist.
"$run" >/dev/null 2>&1 && fail "no arguments accepted"
"$run" --bogus "$fixture" >/dev/null 2>&1 && fail "unknown option accepted"
if "$run" /nonexistent/plugin.so >"$out/stdout" 2>"$out/stderr"; then fail "missing library accepted"; fi
grep -qF "cannot load plug-in /nonexistent/plugin.so" "$out/stderr" || fail "no clear message for a missing library"
echo "voice_host_run test passed"
