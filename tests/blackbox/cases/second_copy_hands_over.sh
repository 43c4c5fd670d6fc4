# A second copy finds the first one serving, opens its page and exits 0.
BIN=$1 WORK=$2
. "$(dirname "$0")/../lib.sh"

FERROLINK_NO_UI=1 "$BIN" >"$WORK/first.txt" 2>&1 &
first=$!
wait_for "$WORK/first.txt" "HTTP server listening" 5 || fail "first copy did not start"
rm -f "$WORK/xdg-open.calls"

start=$(date +%s%N)
"$BIN" >"$WORK/second.txt" 2>&1
code=$?
took=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$code" -eq 0 ] || fail "second copy exit $code: $(cat "$WORK/second.txt")"
[ "$took" -ge 850 ] || fail "second copy did not wait before retrying (${took} ms)"
grep -qx 'http://127.0.0.1:8899/ui' "$WORK/xdg-open.calls" || fail "page of the first copy not opened"
grep -q 'listening' "$WORK/second.txt" && fail "second copy claims to listen"
kill -0 "$first" || fail "first copy died"
kill -INT "$first"
wait_exit "$first" 5 || fail "first copy still running"
echo ok
