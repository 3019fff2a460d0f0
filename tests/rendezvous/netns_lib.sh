# Shared by the rendezvous process tests and scripts/demo (sourced, bash).
# Builds small networks of namespaces: a "wan" namespace with a bridge, public players on it,
# and optionally a masquerading router with players behind it. Every name carries a unique
# prefix, and everything is removed on exit, also after a failure.
#
# Needs: RV_SERVER, RV_CLIENT, RV_CMD (the three programs), RV_RECORDER (system() recorder).

RV_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RV_STANDINS=$RV_HERE/standins
RV_PROBE=$RV_HERE/udp_probe.py
RV_SKIP=77

rv_prefix="rv$$$(printf '%04x' $((RANDOM % 65536)))"
rv_namespaces=()
rv_pids=()
rv_tmp=""

rv_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rv_need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: $1 needs root (it creates network namespaces); run it as root to include it"
    exit "$RV_SKIP"
  fi
  if ! ip netns add "${rv_prefix}-probe" 2>/dev/null; then
    echo "SKIP: $1 cannot create network namespaces here (ip netns add failed)"
    exit "$RV_SKIP"
  fi
  ip netns del "${rv_prefix}-probe"
}

# rv_end_pids PID...: asks the background programs of this shell to end and waits for them; one
# still there after 60 s (a signal waits while its program finishes a command) is killed.
rv_end_pids() {
  local p killer
  [ $# -gt 0 ] || return 0
  kill "$@" 2>/dev/null
  { sleep 60 && kill -9 "$@" 2>/dev/null; } &
  killer=$!
  for p in "$@"; do wait "$p" 2>/dev/null; done
  kill "$killer" 2>/dev/null
}

rv_cleanup() {
  local p ns
  set +e  # a process that is already gone must not stop the clean-up
  if declare -F rv_extra_cleanup >/dev/null; then rv_extra_cleanup; fi
  for p in "${rv_pids[@]}"; do kill "$p" 2>/dev/null; done
  for ns in "${rv_namespaces[@]}"; do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
  done
  rv_end_pids "${rv_pids[@]}"
  for ns in "${rv_namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  if [ -n "$rv_tmp" ] && [ -z "${RV_KEEP_TMP:-}" ]; then rm -rf "$rv_tmp"; fi
}

rv_init() {
  rv_tmp=$(mktemp -d "${TMPDIR:-/tmp}/rendezvous-test.XXXXXX")
  trap rv_cleanup EXIT
  trap 'exit 1' INT TERM
}

# rv_ns NAME: creates the namespace PREFIX-NAME with loopback up.
rv_ns() {
  local ns="${rv_prefix}-$1"
  ip netns add "$ns" || rv_fail "cannot create namespace $ns"
  rv_namespaces+=("$ns")
  ip -n "$ns" link set lo up
}

rv_nsname() { echo "${rv_prefix}-$1"; }

# rv_wan: the shared segment every public machine hangs on.
rv_wan() {
  rv_ns wan
  ip -n "$(rv_nsname wan)" link add br0 type bridge
  ip -n "$(rv_nsname wan)" link set br0 up
}

# rv_public NAME ADDR: a machine on the public segment (10.77.0.0/24).
rv_public() {
  local name=$1 addr=$2 ns wan
  rv_ns "$name"
  ns=$(rv_nsname "$name")
  wan=$(rv_nsname wan)
  ip link add eth0 netns "$ns" type veth peer name "p-$name" netns "$wan" || rv_fail "veth for $name"
  ip -n "$wan" link set "p-$name" master br0 up
  ip -n "$ns" addr add "$addr/24" dev eth0
  ip -n "$ns" link set eth0 up
}

# rv_router NAME WANADDR: a router on the public segment that masquerades its LAN 192.168.77.0/24.
rv_router() {
  local name=$1 addr=$2 ns
  rv_public "$name" "$addr"
  ns=$(rv_nsname "$name")
  ip -n "$ns" link add br1 type bridge
  ip -n "$ns" addr add 192.168.77.1/24 dev br1
  ip -n "$ns" link set br1 up
  ip netns exec "$ns" sysctl -qw net.ipv4.ip_forward=1
  ip netns exec "$ns" nft -f - <<'NFT' || rv_fail "nftables masquerade rule for $name"
table ip nat {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "eth0" ip saddr 192.168.77.0/24 masquerade
  }
}
NFT
}

# rv_behind NAME ROUTER LANADDR: a machine on the router's LAN.
rv_behind() {
  local name=$1 router=$2 addr=$3 ns rns
  rv_ns "$name"
  ns=$(rv_nsname "$name")
  rns=$(rv_nsname "$router")
  ip link add eth0 netns "$ns" type veth peer name "l-$name" netns "$rns" || rv_fail "veth for $name"
  ip -n "$rns" link set "l-$name" master br1 up
  ip -n "$ns" addr add "$addr/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" route add default via 192.168.77.1
}

# rv_player NAME SERVERADDR LANADDR NICK: the player's working directory (printed).
# NICK "-" leaves kv5name.txt out; LANADDR "-" leaves netlist.gk out.
rv_player() {
  local dir=$rv_tmp/$1
  mkdir -p "$dir"
  printf '%s\n' "$2" > "$dir/gcgnatserver.txt"
  [ "$3" = "-" ] || printf '%s\n' "$3" > "$dir/netlist.gk"
  [ "$4" = "-" ] || printf '%s\n' "$4" > "$dir/kv5name.txt"
  echo "$dir"
}

# rv_run NS DIR PROGRAM ARGS...: runs a program in a namespace and a working directory, with
# the stand-ins first on PATH and every system() text recorded in DIR/system.log.
rv_run() {
  local ns=$1 dir=$2; shift 2
  ip netns exec "$ns" env -C "$dir" PATH="$RV_STANDINS:$PATH" LD_PRELOAD="$RV_RECORDER" \
    KIT_SYSTEM_LOG="$dir/system.log" "$@" </dev/null
}

# rv_start_server NS: starts the server there and waits until it answers.
rv_start_server() {
  local ns=$1 out=$rv_tmp/server-$1.out
  ip netns exec "$ns" "$RV_SERVER" >"$out" 2>&1 </dev/null &
  rv_pids+=($!)
  rv_wait 10 "the server in $ns to answer HPING" \
    ip netns exec "$ns" python3 "$RV_PROBE" --timeout 0.3 HPING
}

# rv_probe NS REQUEST...: asks the server (from its own namespace) and prints the replies.
rv_probe() {
  local ns=$1; shift
  ip netns exec "$ns" python3 "$RV_PROBE" --timeout 3 "$@"
}

# rv_wait SECONDS WHAT COMMAND...: waits until COMMAND succeeds; fails naming WHAT.
rv_wait() {
  local limit=$1 what=$2; shift 2
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || rv_fail "timed out after ${limit}s waiting for $what"
    sleep 0.1
  done
}

# rv_slot_filled NS K: true when the server's slot K holds an address.
rv_slot_filled() {
  local r
  r=$(rv_probe "$1" "GETIP$2") || return 1
  [ "$r" != "512 " ]
}

# rv_wait_exit PID SECONDS WHAT: waits for a background program of this shell; its exit code
# goes to RV_RC.
rv_wait_exit() {
  local pid=$1 limit=$2 what=$3
  local end=$((SECONDS + limit))
  while kill -0 "$pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$end" ] || rv_fail "timed out after ${limit}s waiting for $what to end"
    sleep 0.1
  done
  RV_RC=0
  wait "$pid" || RV_RC=$?
}

# rv_expect_file FILE EXPECTED-TEXT (printf format, so \r\n can be written)
rv_expect_file() {
  local want
  want=$(mktemp "$rv_tmp/want.XXXXXX")
  printf "$2" > "$want"
  cmp -s "$1" "$want" || {
    echo "--- expected $1:"; od -c "$want" | head -20
    echo "--- got:"; od -c "$1" 2>&1 | head -20
    rv_fail "$1 differs"
  }
}

# rv_play N HOSTWORDS PLAYER...: plays the road of a game. The first player hosts; the others
# join in the order given (each waits until the one before holds its slot, so the slots are
# known). Each PLAYER is "name:namespace-name:workdir". Runs cgnatclient on every machine, then
# kv5cmd on the host and then on the joiners.
rv_play() {
  local n=$1 hostwords=$2; shift 2
  local players=("$@") i name ns dir pids=() rc
  for i in "${!players[@]}"; do
    IFS=: read -r name ns dir <<<"${players[$i]}"
    if [ "$i" -eq 0 ]; then
      rv_run "$ns" "$dir" "$RV_CLIENT" "-${n}players" -host >"$dir/cgnatclient.out" 2>&1 &
    else
      rv_run "$ns" "$dir" "$RV_CLIENT" "-${n}players" -nohost >"$dir/cgnatclient.out" 2>&1 &
    fi
    pids+=($!)
    rv_pids+=($!)
    if [ "$n" -gt 2 ] || [ "$i" -eq 0 ]; then
      rv_wait 30 "$name to hold slot $((i + 1))" rv_slot_filled "$RV_SERVER_NS" $((i + 1))
    fi
  done
  for i in "${!players[@]}"; do
    IFS=: read -r name ns dir <<<"${players[$i]}"
    rv_wait_exit "${pids[$i]}" 90 "cgnatclient of $name"; rc=$RV_RC
    [ "$rc" = 0 ] || { cat "$dir/cgnatclient.out"; rv_fail "cgnatclient of $name ended with $rc"; }
  done
  pids=()
  for i in "${!players[@]}"; do
    IFS=: read -r name ns dir <<<"${players[$i]}"
    if [ "$i" -eq 0 ]; then
      # shellcheck disable=SC2086
      rv_run "$ns" "$dir" "$RV_CMD" $hostwords >"$dir/kv5cmd.out" 2>&1 &
      rv_wait_exit $! 60 "kv5cmd of $name"; rc=$RV_RC
      [ "$rc" = 0 ] || { cat "$dir/kv5cmd.out"; rv_fail "kv5cmd of $name ended with $rc"; }
    else
      rv_run "$ns" "$dir" "$RV_CMD" -join -fraglimit10 -notdm -nomodem -notdmforts >"$dir/kv5cmd.out" 2>&1 &
      pids+=($!)
      rv_pids+=($!)
    fi
  done
  for i in "${!pids[@]}"; do
    IFS=: read -r name ns dir <<<"${players[$((i + 1))]}"
    rv_wait_exit "${pids[$i]}" 60 "kv5cmd of $name"; rc=$RV_RC
    [ "$rc" = 0 ] || { cat "$dir/kv5cmd.out"; rv_fail "kv5cmd of $name ended with $rc"; }
  done
}
