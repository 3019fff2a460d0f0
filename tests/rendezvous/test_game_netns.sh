#!/usr/bin/env bash
# Real games in network namespaces: the real server and clients, each machine in a namespace of
# its own, joined by a bridge; "masquerade" puts two joiners behind one nftables router.
set -uo pipefail
. "$(dirname "$0")/netns_lib.sh"
mode=${1:?four or masquerade}
rv_need_root "the $mode game test"
rv_init

HOSTLINE="start gorva.exe -kalihost -lardfixoff /b1 -specmenu /c0 -net gnetlist.txt "
JOINLINE="start gorva.exe -kalijoin -lardfixoff /b1 -specmenu /c0 -net gnetlist.txt "

rv_wan
rv_public server 10.77.0.1
RV_SERVER_NS=$(rv_nsname server)
rv_start_server "$RV_SERVER_NS"
rv_public host 10.77.0.10

case $mode in
four)
  rv_public ja 10.77.0.21
  rv_public jb 10.77.0.22
  rv_public jc 10.77.0.23
  h=$(rv_player host 10.77.0.1 10.77.0.10 Anna)
  a=$(rv_player ja 10.77.0.1 10.77.0.21 -)          # no nickname file
  b=$(rv_player jb 10.77.0.1 - 'Zed&del')           # refused nickname, no LAN file
  c=$(rv_player jc 10.77.0.1 10.77.0.23 Cy)
  rv_play 4 "-4players -host -fraglimit20 -tdm -nomodem -notdmforts" \
    "host:$(rv_nsname host):$h" "ja:$(rv_nsname ja):$a" "jb:$(rv_nsname jb):$b" "jc:$(rv_nsname jc):$c"

  rv_expect_file "$h/gnetlist.txt" 'interface 10.77.0.10:23513\r\nmode peer\r\nallow 10.77.0.21:23513\r\nallow 10.77.0.22:23513\r\nallow 10.77.0.23:23513\r\n'
  rv_expect_file "$a/gnetlist.txt" 'interface 10.77.0.21:23513\r\nmode peer\r\nallow 10.77.0.10:23513\r\nallow 10.77.0.22:23513\r\nallow 10.77.0.23:23513\r\n'
  rv_expect_file "$b/gnetlist.txt" 'interface 0.0.0.0:23513\r\nmode peer\r\nallow 10.77.0.10:23513\r\nallow 10.77.0.21:23513\r\nallow 10.77.0.23:23513\r\n'
  rv_expect_file "$c/gnetlist.txt" 'interface 10.77.0.23:23513\r\nmode peer\r\nallow 10.77.0.10:23513\r\nallow 10.77.0.21:23513\r\nallow 10.77.0.22:23513\r\n'

  # The texts handed to the command processor, byte for byte.
  rv_expect_file "$h/system.log" "getlanip.exe\ngetddnsip.bat\n${HOSTLINE}-name Anna  /p4 /y20 -team\n"
  rv_expect_file "$a/system.log" "getlanip.exe\ngetddnsip.bat\npause\n${JOINLINE}-name BRAK /p4  -team /y20 \n"
  rv_expect_file "$b/system.log" "getlanip.exe\ngetddnsip.bat\npause\n${JOINLINE}-name BRAK /p4  -team /y20 \n"
  rv_expect_file "$c/system.log" "getlanip.exe\ngetddnsip.bat\n${JOINLINE}-name Cy /p4  -team /y20 \n"
  grep -q 'Error! opening file kv5name.txt' "$a/kv5cmd.out" || rv_fail "no message naming kv5name.txt"
  # The clients' console texts, byte for byte: banners and hints (a line feed, then 79
  # characters each), start-up lines, and the nickname message before kv5cmd's banner.
  stars=$(printf '*%.0s' $(seq 79))
  equals=$(printf '=%.0s' $(seq 79))
  line() { printf '\\n%-79s' "$(printf '%*s%s' "$1" '' "$2")"; }
  startup='\nInitialising Winsock...Initialised.\nSocket created.\nBind done\nCONNECTED!\n'
  rv_expect_file "$h/cgnatclient.out" "\\n$stars$(line 25 'GORVA CGNAT CLIENT 0.21')$(line 25 'by the Gorva kit developers')\\n$stars\\n\\n\\n\\n\\n\\n\\n$equals$(line 16 'Ignore the small udp packets error messages.')$(line 3 'Wait 25 sec in games with more than 4 players to connect all 8 players')$(line 27 'USING PORT UDP 23513')\\n$equals${startup}MY EXTERNAL IP IS: 10.77.0.10\\nGAME WITH 4 PLAYERS. \\nHOSTING GAME WAITING PLAYERS...\\n"
  kv5banner="\\n$stars$(line 25 'KV5 COMMAND LINE CLIENT 0.25')$(line 25 'by the Gorva kit developers')\\n$stars$startup"
  rv_expect_file "$h/kv5cmd.out" "$kv5banner"
  rv_expect_file "$a/kv5cmd.out" "\\nError! opening file kv5name.txt\\n$kv5banner"
  grep -q 'kv5name.txt' "$b/kv5cmd.out" || rv_fail "no message naming kv5name.txt for the refused nickname"
  # The game stand-in was started and found its list.
  grep -q '^gorva.exe -kalijoin .* -name Cy /p4 -team /y20$' "$c/calls.log" || rv_fail "game not started on jc"
  grep -q '^gorva.exe read gnetlist.txt$' "$c/calls.log" || rv_fail "game found no list on jc"
  grep -q 'MY EXTERNAL IP IS: 10.77.0.22' "$b/cgnatclient.out" || rv_fail "jb did not learn its address"
  ;;
masquerade)
  rv_router nat 10.77.0.100
  rv_behind ja nat 192.168.77.2
  rv_behind jb nat 192.168.77.3
  h=$(rv_player host 10.77.0.1 10.77.0.10 Anna)
  a=$(rv_player ja 10.77.0.1 192.168.77.2 Al)
  b=$(rv_player jb 10.77.0.1 192.168.77.3 Bo)
  rv_play 3 "-3players -host -fraglimit15 -notdm -nomodem -tdmforts" \
    "host:$(rv_nsname host):$h" "ja:$(rv_nsname ja):$a" "jb:$(rv_nsname jb):$b"

  # The host lists both with the router's address and two different ports.
  mapfile -t allow < <(grep '^allow ' "$h/gnetlist.txt" | tr -d '\r')
  [ "${#allow[@]}" -eq 2 ] || rv_fail "host lists ${#allow[@]} players, want 2: ${allow[*]}"
  pa=${allow[0]#allow 10.77.0.100:}
  pb=${allow[1]#allow 10.77.0.100:}
  [ "$pa" != "${allow[0]}" ] && [ "$pb" != "${allow[1]}" ] || rv_fail "host list lacks the router address: ${allow[*]}"
  [ "$pa" != "$pb" ] || rv_fail "both joiners listed with port $pa"
  rv_expect_file "$h/gnetlist.txt" "interface 10.77.0.10:23513\r\nmode peer\r\nallow 10.77.0.100:$pa\r\nallow 10.77.0.100:$pb\r\n"
  # The joiners do not list each other.
  rv_expect_file "$a/gnetlist.txt" 'interface 192.168.77.2:23513\r\nmode peer\r\nallow 10.77.0.10:23513\r\n'
  rv_expect_file "$b/gnetlist.txt" 'interface 192.168.77.3:23513\r\nmode peer\r\nallow 10.77.0.10:23513\r\n'
  rv_expect_file "$h/system.log" "getlanip.exe\ngetddnsip.bat\n${HOSTLINE}-name Anna  /p3 /y15 -teamforts\n"
  rv_expect_file "$a/system.log" "getlanip.exe\ngetddnsip.bat\n${JOINLINE}-name Al /p3  -teamforts /y15 \n"
  rv_expect_file "$b/system.log" "getlanip.exe\ngetddnsip.bat\n${JOINLINE}-name Bo /p3  -teamforts /y15 \n"
  ;;
*) rv_fail "unknown mode $mode" ;;
esac
echo "PASS: $mode game"
