#!/usr/bin/env bash
# The main job as a new user runs it: scripts/demo in a fresh copy of the repository (tracked
# files only) with an empty build folder. Checks its printed summary: every player's list and
# game command line.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/netns_lib.sh"
rv_need_root "the demo test"
rv_init

src=$rv_tmp/src
mkdir -p "$src"
(cd "$root" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$src" || rv_fail "cannot copy the repository"
out=$rv_tmp/demo.out
KIT_BUILD_DIR=$rv_tmp/build bash "$src/scripts/demo" >"$out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || { cat "$out"; rv_fail "scripts/demo exited $rc"; }

# The summary part of the output: from the first player's heading on.
summary=$(sed -n '/^== host ==$/,$p' "$out" | sed -E 's/(10\.77\.0\.100):[0-9]+$/\1:PORT/')
expected=$(cat <<'TEXT'
== host ==
gnetlist.txt (lines end with CR LF):
    interface 10.77.0.10:23513
    mode peer
    allow 10.77.0.21:23513
    allow 10.77.0.100:PORT
    allow 10.77.0.100:PORT
game command line:
    [start gorva.exe -kalihost -lardfixoff /b1 -specmenu /c0 -net gnetlist.txt -name Anna  /p4 /y20 -team]

== ja ==
gnetlist.txt (lines end with CR LF):
    interface 10.77.0.21:23513
    mode peer
    allow 10.77.0.10:23513
    allow 10.77.0.100:PORT
    allow 10.77.0.100:PORT
game command line:
    [start gorva.exe -kalijoin -lardfixoff /b1 -specmenu /c0 -net gnetlist.txt -name Bo /p4  -team /y20 ]

== jb ==
gnetlist.txt (lines end with CR LF):
    interface 192.168.77.2:23513
    mode peer
    allow 10.77.0.10:23513
    allow 10.77.0.21:23513
game command line:
    [start gorva.exe -kalijoin -lardfixoff /b1 -specmenu /c0 -net gnetlist.txt -name Cy /p4  -team /y20 ]

== jc ==
gnetlist.txt (lines end with CR LF):
    interface 192.168.77.3:23513
    mode peer
    allow 10.77.0.10:23513
    allow 10.77.0.21:23513
game command line:
    [start gorva.exe -kalijoin -lardfixoff /b1 -specmenu /c0 -net gnetlist.txt -name Di /p4  -team /y20 ]

The server saw the two joiners behind the router as 10.77.0.100 with two different ports;
jb and jc do not list each other. Brackets show where each game line begins and ends.
TEXT
)
if [ "$summary" != "$expected" ]; then
  cat "$out"
  diff <(echo "$expected") <(echo "$summary")
  rv_fail "the demo's summary differs"
fi
# The two joiners behind the router reach the others from two different ports.
ports=$(grep -oE '10\.77\.0\.100:[0-9]+$' "$out" | sort -u | wc -l)
[ "$ports" -eq 2 ] || rv_fail "expected two router ports in the lists, found $ports"
echo "PASS: scripts/demo from a fresh copy"
