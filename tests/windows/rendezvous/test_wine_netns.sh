#!/usr/bin/env bash
# The Windows programs under Wine, each machine in a network namespace of its own with its own Wine
# prefix and server: the server answers probes and survives a too-large datagram, a two-player game
# completes, and the bind conflicts print their Winsock messages.
set -uo pipefail
. "$(dirname "$0")/../../rendezvous/netns_lib.sh"
rv_need_root "the Wine game test"
rv_init

"$RV_WINE_RUN" cmd /c exit >/dev/null 2>&1 || rv_fail "cannot start Wine with $RV_WINE_RUN"

# wine-run ends what it started on SIGTERM (one that has not within 60 s is killed, and its guard
# cleans up); then each prefix goes with its server, its keeper and what is left of it. The
# namespaces' other processes (wine-run's guards) are killed after that.
wine_prefixes=()
rv_extra_cleanup() {
  local p
  rv_end_pids "${rv_pids[@]}"
  for p in "${wine_prefixes[@]}"; do "$RV_WINE_RUN" --remove-prefix "$p"; done
}

# prefix NAME: a prefix of one machine's own (its path goes to RV_PFX), whose Wine server wine-run
# starts in that machine's namespace: Wine creates sockets in its server.
prefix() {
  local p=$rv_tmp/wineprefix-$1
  wine_prefixes+=("$p")
  "$RV_WINE_RUN" --copy-prefix "$p" || rv_fail "cannot make the Wine prefix $p"
  RV_PFX=$p
}

# wrun NS PREFIX DIR [--wait-all] PROGRAM.exe ARGS...: in a subshell or in the background only (it
# becomes wine-run, so that a signal to the background job reaches wine-run itself).
wrun() {
  local ns=$1 pfx=$2 dir=$3; shift 3
  exec ip netns exec "$ns" env -C "$dir" KIT_WINEPREFIX="$pfx" "$RV_WINE_RUN" "$@" </dev/null
}

player() {  # NAME LANADDR NICK -> working directory with the Windows stand-ins
  local d
  d=$(rv_player "$1" 10.77.0.1 "$2" "$3")
  cp "$RV_STANDIN" "$d/getlanip.exe"
  cp "$RV_STANDIN" "$d/gorva.exe"
  printf '@echo getddnsip.bat>>calls.log\r\n' >"$d/getddnsip.bat"
  echo "$d"
}

rv_wan
rv_public server 10.77.0.1
rv_public host 10.77.0.10
rv_public joiner 10.77.0.21
S=$(rv_nsname server); H=$(rv_nsname host); J=$(rv_nsname joiner)
prefix server; PS=$RV_PFX
prefix host; PH=$RV_PFX
prefix joiner; PJ=$RV_PFX
sdir=$rv_tmp/serverdir; mkdir -p "$sdir"

wrun "$S" "$PS" "$sdir" "$RV_SERVER" >"$sdir/server.out" 2>&1 &
rv_pids+=($!)
rv_wait 90 "cgnatserver.exe to answer HPING" ip netns exec "$S" python3 "$RV_PROBE" --timeout 0.5 HPING

x511=$(printf 'x%.0s' $(seq 511))
got=$(rv_probe "$S" HPING @600 HPING GETMYIP GETIP2)
want=$(printf '512 GORVAPING-OK\n512 %s\n512 GORVAPING-OK\n512 127.0.0.1\n512 ' "$x511")
[ "$got" = "$want" ] || rv_fail "cgnatserver.exe replies: $got"

# Port 23513 is taken in the server's namespace.
(wrun "$S" "$PS" "$sdir" "$RV_SERVER") >"$sdir/second.out" 2>&1
rc=$?
[ "$rc" = 1 ] || rv_fail "second cgnatserver.exe ended with $rc, want 1: $(cat "$sdir/second.out")"
grep -q 'Bind failed with error code : 10048' "$sdir/second.out" || rv_fail "second server: $(cat "$sdir/second.out")"
c=$(player conflict - Nick)
printf '127.0.0.1\n' >"$c/gcgnatserver.txt"
(wrun "$S" "$PS" "$c" "$RV_CLIENT" -2players -host) >"$c/client.out" 2>&1
rc=$?
[ "$rc" = 255 ] || rv_fail "cgnatclient.exe ended with $rc, want 255"
grep -q 'Bind failed with error code : 10048' "$c/client.out" || rv_fail "cgnatclient.exe: $(cat "$c/client.out")"
(wrun "$S" "$PS" "$c" "$RV_CMD" -join) >"$c/cmd.out" 2>&1
rc=$?
[ "$rc" = 255 ] || rv_fail "kv5cmd.exe ended with $rc, want 255"
grep -q 'Bind failed with error code : 10048' "$c/cmd.out" || rv_fail "kv5cmd.exe: $(cat "$c/cmd.out")"
! grep -q '^gorva.exe' "$c/calls.log" 2>/dev/null || rv_fail "kv5cmd.exe started the game after a failure"

# A missing and a malformed server file: message, "pause", exit 255, the old list kept.
for content in missing 'server.example'; do
  m=$rv_tmp/files-$content; mkdir -p "$m"
  [ "$content" = missing ] || printf '%s\r\n' "$content" >"$m/gcgnatserver.txt"
  printf 'OLD\r\n' >"$m/gnetlist.txt"
  (wrun "$S" "$PS" "$m" "$RV_CLIENT" -2players -host) >"$m/client.out" 2>&1
  rc=$?
  [ "$rc" = 255 ] || rv_fail "cgnatclient.exe with server file $content ended with $rc"
  grep -q 'gcgnatserver.txt' "$m/client.out" && grep -q 'Press any key' "$m/client.out" ||
    rv_fail "cgnatclient.exe with server file $content: $(cat "$m/client.out")"
  rv_expect_file "$m/gnetlist.txt" 'OLD\r\n'
done

# A two-player game.
h=$(player host 10.77.0.10 Anna)
j=$(player joiner 10.77.0.21 Bo)
wrun "$H" "$PH" "$h" "$RV_CLIENT" -2players -host >"$h/client.out" 2>&1 &
hp=$!; rv_pids+=($hp)
rv_wait 90 "the host to hold slot 1" rv_slot_filled "$S" 1
wrun "$J" "$PJ" "$j" "$RV_CLIENT" -2players -nohost >"$j/client.out" 2>&1 &
jp=$!; rv_pids+=($jp)
rv_wait_exit "$hp" 120 "cgnatclient.exe of the host"
[ "$RV_RC" = 0 ] || rv_fail "host cgnatclient.exe ended with $RV_RC: $(cat "$h/client.out")"
rv_wait_exit "$jp" 120 "cgnatclient.exe of the joiner"
[ "$RV_RC" = 0 ] || rv_fail "joiner cgnatclient.exe ended with $RV_RC: $(cat "$j/client.out")"
rv_expect_file "$h/gnetlist.txt" 'interface 10.77.0.10:23513\r\nmode peer\r\nallow 10.77.0.21:23513\r\n'
rv_expect_file "$j/gnetlist.txt" 'interface 10.77.0.21:23513\r\nmode peer\r\nallow 10.77.0.10:23513\r\n'

wrun "$H" "$PH" "$h" --wait-all "$RV_CMD" -2players -host -fraglimit30 -tdm -nomodem -tdmforts >"$h/cmd.out" 2>&1 &
p=$!; rv_pids+=($p)
rv_wait_exit "$p" 120 "kv5cmd.exe of the host"
[ "$RV_RC" = 0 ] || rv_fail "host kv5cmd.exe ended with $RV_RC: $(cat "$h/cmd.out")"
wrun "$J" "$PJ" "$j" --wait-all "$RV_CMD" -join -fraglimit10 -notdm -nomodem -notdmforts >"$j/cmd.out" 2>&1 &
p=$!; rv_pids+=($p)
rv_wait_exit "$p" 120 "kv5cmd.exe of the joiner"
[ "$RV_RC" = 0 ] || rv_fail "joiner kv5cmd.exe ended with $RV_RC: $(cat "$j/cmd.out")"

# The game is started by "start" in a process of its own: wait for its record.
rv_wait 60 "the host's game to start" grep -q '^gorva.exe read gnetlist.txt' "$h/calls.log"
rv_wait 60 "the joiner's game to start" grep -q '^gorva.exe read gnetlist.txt' "$j/calls.log"
echo "host calls:"; cat "$h/calls.log"
echo "joiner calls:"; cat "$j/calls.log"
grep -q '^getlanip.exe|' "$h/calls.log" && grep -q '^getddnsip.bat' "$h/calls.log" || rv_fail "helpers not run on the host"
grep -Eq '^gorva.exe\|.*-kalihost -lardfixoff /b1 -specmenu /c0 -net gnetlist.txt -name Anna +/p2 /y30 -team -teamforts' \
  "$h/calls.log" || rv_fail "host game line"
grep -Eq '^gorva.exe\|.*-kalijoin -lardfixoff /b1 -specmenu /c0 -net gnetlist.txt -name Bo /p2 +-team +-teamforts /y30' \
  "$j/calls.log" || rv_fail "joiner game line"
echo "PASS: Wine game"
