#!/usr/bin/env bash
# The real server in a namespace of its own: exact 512-byte replies, long and odd datagrams do
# not stop it, and the bind conflicts of all three programs.
set -uo pipefail
. "$(dirname "$0")/netns_lib.sh"
rv_need_root "the server process test"
rv_init

rv_ns srv
ns=$(rv_nsname srv)
rv_start_server "$ns"

expect_replies() {
  local got want
  got=$(rv_probe "$ns" "${@:2}") || rv_fail "probe of ${*:2}: $got"
  want=$(printf "$1")
  [ "$got" = "$want" ] || rv_fail "replies to ${*:2}: got [$got] want [$want]"
}

x511=$(printf 'x%.0s' $(seq 511))
expect_replies '512 GORVAPING-OK\n512 \n512 MODO 3 JOGADORES ADICIONADO!\\n\n512 /p3 \n512 hping' HPING GETIP3 ADD3PLAYERSMODE GETNUMPLAYERS hping
# A datagram longer than 511 bytes is cut and echoed, and the server goes on.
expect_replies "512 $x511\n512 GORVAPING-OK" @600 HPING
expect_replies "512 $x511\n512 $x511\n512 GORVAPING-OK\n512 \n512 GORVAPING-OK" @512 @511 HPING @0 HPING
# One datagram whose sender cannot be answered (source port 0) does not stop the server.
ip netns exec "$ns" python3 "$RV_HERE/send_from_port0.py" || rv_fail "could not send from port 0"
expect_replies '512 GORVAPING-OK' HPING
grep -q 'sendto() failed with error code : ' "$rv_tmp/server-$ns.out" || rv_fail "no sendto message"

# Console texts of the server up to its wait.
stars=$(printf '*%.0s' $(seq 82))
banner=$(printf '\n%s\n%-82s\n%-82s\n%-82s\n%s\nInitialising Winsock...Initialised.\nSocket created.\nBind done\nWaiting for data...' \
  "$stars" "                      GORVA CGNAT SERVER 0.42" "                      by the Gorva kit developers" \
  "                           Port UDP 23513" "$stars")
[ "$(head -c ${#banner} "$rv_tmp/server-$ns.out")" = "$banner" ] || rv_fail "server banner: $(cat "$rv_tmp/server-$ns.out")"

# Port 23513 is taken: every program fails at bind.
d=$(rv_player second 127.0.0.1 - Nick)
ip netns exec "$ns" timeout 10 "$RV_SERVER" >"$d/server.out" 2>&1 </dev/null
rc=$?
[ "$rc" = 1 ] || rv_fail "second server ended with $rc, want 1"
grep -Eq 'Bind failed with error code : [0-9]+$' "$d/server.out" || rv_fail "second server: $(cat "$d/server.out")"

printf 'OLD\r\n' >"$d/gnetlist.txt"
rv_run "$ns" "$d" timeout 10 "$RV_CLIENT" -2players -host >"$d/client.out" 2>&1
rc=$?
[ "$rc" = 255 ] || rv_fail "cgnatclient ended with $rc, want 255"
grep -Eq 'Bind failed with error code : [0-9]+$' "$d/client.out" || rv_fail "cgnatclient: $(cat "$d/client.out")"
rv_expect_file "$d/gnetlist.txt" 'interface 0.0.0.0:23513\r\nmode peer\r\n'

rv_run "$ns" "$d" timeout 10 "$RV_CMD" -2players -host -fraglimit10 >"$d/cmd.out" 2>&1
rc=$?
[ "$rc" = 255 ] || rv_fail "kv5cmd ended with $rc, want 255"
grep -Eq 'Bind failed with error code : [0-9]+$' "$d/cmd.out" || rv_fail "kv5cmd: $(cat "$d/cmd.out")"
rv_expect_file "$d/system.log" 'getlanip.exe\ngetddnsip.bat\n'   # no game started

expect_replies '512 GORVAPING-OK' HPING
echo "PASS: server process"
