#!/usr/bin/env bash
# scripts/setup: with everything present it builds nothing again; without the package registry it
# stops with a message that names the missing source package and leaves no half-built Allegro.
# Needs root (setup's own rule) and a network namespace of its own; exit code 77 = skipped.
set -uo pipefail
setup=$1
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
  echo "SKIP: needs root and unshare"
  exit 77
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/setup_test.XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; for f in "$out"/*.log; do echo "--- $f:"; cat "$f"; done; exit 1; }

# Everything present (scripts/test runs setup first): nothing is fetched or built.
timeout 120 bash "$setup" >"$out/present.log" 2>&1 || fail "setup failed with everything present"
grep -q "setup: Allegro for Windows present in" "$out/present.log" || fail "no Allegro line"
grep -q "building Allegro" "$out/present.log" && fail "Allegro built again although present"

# No network: a prefix that does not exist yet cannot be made.
prefix=$out/allegro
status=0
timeout 120 unshare --net env KIT_CROSS_ALLEGRO_PREFIX="$prefix" bash "$setup" >"$out/offline.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "setup succeeded without the registry"
grep -q "setup: cannot build Allegro for Windows: the source package allegro4.4 is not available" "$out/offline.log" ||
  fail "no clear message naming the source package"
[ ! -e "$prefix" ] || fail "a prefix was left behind"
echo "setup test passed"
