#!/usr/bin/env bash
# The clients' file failures end them before any network step: the missing or malformed server
# file ("pause" handed over, exit 255, an earlier list untouched) and a list that cannot be
# created. Nothing here binds a port, so it needs no namespace.
set -uo pipefail
. "$(dirname "$0")/netns_lib.sh"
rv_init

run() {  # run DIR PROGRAM ARGS...
  local dir=$1; shift
  env -C "$dir" PATH="$RV_STANDINS:$PATH" LD_PRELOAD="$RV_RECORDER" KIT_SYSTEM_LOG="$dir/system.log" \
    timeout 20 "$@" </dev/null >"$dir/out" 2>&1
  RV_RC=$?
}

check_ended_early() {  # DIR WHAT MESSAGE SYSTEMLOG
  [ "$RV_RC" = 255 ] || rv_fail "$2 ended with $RV_RC, want 255"
  grep -qF "$3" "$1/out" || rv_fail "$2 printed: $(cat "$1/out")"
  ! grep -q 'Initialising' "$1/out" || rv_fail "$2 went on to the network"
  rv_expect_file "$1/system.log" "$4"
}

n=0
# server file contents (or "missing") and the message expected
while IFS='|' read -r content message; do
  n=$((n + 1))
  d=$rv_tmp/case$n
  mkdir -p "$d"
  [ "$content" = missing ] || printf '%s' "$content" >"$d/gcgnatserver.txt"
  printf 'OLD\r\n' >"$d/gnetlist.txt"
  run "$d" "$RV_CLIENT" -2players -host
  check_ended_early "$d" "cgnatclient with server file [$content]" "$message" 'pause\n'
  rv_expect_file "$d/gnetlist.txt" 'OLD\r\n'
  rm -f "$d/system.log"
  run "$d" "$RV_CMD" -2players -host
  check_ended_early "$d" "kv5cmd with server file [$content]" "$message" 'getlanip.exe\ngetddnsip.bat\npause\n'
done <<'EOF_CASES'
missing|Error! opening file gcgnatserver.txt
|gcgnatserver.txt does not hold a server address
   |gcgnatserver.txt does not hold a server address
server.example.net|gcgnatserver.txt does not hold a server address
10.0.0|gcgnatserver.txt does not hold a server address
1.2.3.4.5|gcgnatserver.txt does not hold a server address
256.1.1.1|gcgnatserver.txt does not hold a server address
0x7f.0.0.1|gcgnatserver.txt does not hold a server address
EOF_CASES

# The list cannot be created.
d=$rv_tmp/nolist
mkdir -p "$d/gnetlist.txt/inside"
printf '127.0.0.1\n' >"$d/gcgnatserver.txt"
run "$d" "$RV_CLIENT" -4players -host
check_ended_early "$d" "cgnatclient without a writable list" "Error! creating file gnetlist.txt" 'pause\n'
echo "PASS: file failures"
