#!/bin/bash
# Black-box tests of the real binary. Each case runs the service inside a
# private network namespace (unshare -n, loopback only), so nothing it does
# reaches a real network.
# Usage: run_all.sh PATH/TO/ferrolink
set -u
BIN=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
pass=0
fail=0

if ! unshare -n true 2>/dev/null; then
    echo "blackbox: cannot create a network namespace (needs root); skipping"
    echo "0 passed, 0 failed"
    exit 0
fi

for t in "$HERE"/cases/*.sh; do
    name=$(basename "$t" .sh)
    work=$(mktemp -d /tmp/ferrolink-bb-XXXXXX)
    if unshare -n bash -c 'ip link set lo up && exec bash "$0" "$1" "$2"' "$t" "$BIN" "$work" \
        >"$work/test.log" 2>&1; then
        echo "PASS $name"
        pass=$((pass + 1))
    else
        echo "FAIL $name"
        sed 's/^/    /' "$work/test.log"
        fail=$((fail + 1))
    fi
    rm -rf "$work"
done
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
