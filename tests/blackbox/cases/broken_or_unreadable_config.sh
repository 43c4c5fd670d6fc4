# A truncated config.json starts the service on defaults and is replaced by
# a whole file with a fresh identity; a configuration folder that cannot be
# used at all never stops start-up.
BIN=$1 WORK=$2
. "$(dirname "$0")/../lib.sh"
export FERROLINK_NO_UI=1

mkdir -p "$APPDATA/Ferrolink"
printf '{"recv_dir": "/nowhere", "circle_na' > "$APPDATA/Ferrolink/config.json"
"$BIN" >"$WORK/out.txt" 2>&1 &
pid=$!
wait_for "$WORK/out.txt" "接收目录:" 5 || fail "did not start: $(cat "$WORK/out.txt")"
grep -qx "接收目录:   $HOME/Downloads/Ferrolink" "$WORK/out.txt" || fail "not on defaults"
"$REAL_PY" -c "import json,sys; d=json.load(open(sys.argv[1])); assert len(d['device_id'])==32" \
    "$APPDATA/Ferrolink/config.json" || fail "config not replaced: $(cat "$APPDATA/Ferrolink/config.json")"
kill -INT "$pid"; wait_exit "$pid" 5 || fail "no exit"

# The configuration folder's place is taken by a plain file.
rm -rf "$APPDATA"; mkdir -p "$(dirname "$APPDATA")"; echo x > "$APPDATA"
"$BIN" >"$WORK/out2.txt" 2>&1 &
pid=$!
wait_for "$WORK/out2.txt" "接收目录:" 5 || fail "did not start without a usable config folder: $(cat "$WORK/out2.txt")"
http_get http://127.0.0.1:8899/api/status | grep -q '"ok":true' || fail "not serving"
kill -INT "$pid"; wait_exit "$pid" 5 || fail "no exit"
[ "$EXIT_CODE" -eq 0 ] || fail "exit $EXIT_CODE"
echo ok
