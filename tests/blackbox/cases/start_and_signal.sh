# First start: listening line, banner, private config with a fresh identity,
# the page opened after a moment; SIGINT ends with status 0.
BIN=$1 WORK=$2
. "$(dirname "$0")/../lib.sh"

"$BIN" >"$WORK/out.txt" 2>&1 &
pid=$!
wait_for "$WORK/out.txt" "接收目录:" 5 || fail "no banner: $(cat "$WORK/out.txt")"
grep -qx '\[Ferrolink\] HTTP server listening on \[::\]:8899' "$WORK/out.txt" || fail "listening line: $(cat "$WORK/out.txt")"
[ "$(grep -c 'HTTP server listening on' "$WORK/out.txt")" -eq 1 ] || fail "listening line printed more than once"
grep -qx '青禾飞递 v3.2.0' "$WORK/out.txt" || fail "banner title"
grep -qx '界面地址:   http://127.0.0.1:8899/ui' "$WORK/out.txt" || fail "banner UI line"
grep -qx '局域网地址: http://127.0.0.1:8899' "$WORK/out.txt" || fail "banner LAN line (no network -> 127.0.0.1)"
grep -qx "接收目录:   $HOME/Downloads/Ferrolink" "$WORK/out.txt" || fail "banner receive dir"
grep -qx '已在浏览器打开界面: http://127.0.0.1:8899/ui' "$WORK/out.txt" || fail "browser line"

cfg="$APPDATA/Ferrolink/config.json"
[ -f "$cfg" ] || fail "no config.json"
[ "$(stat -c %a "$cfg")" = 600 ] || fail "config.json mode $(stat -c %a "$cfg")"
[ "$(stat -c %a "$APPDATA/Ferrolink")" = 700 ] || fail "config folder mode"
grep -Eq '"device_id": "[0-9a-f]{32}"' "$cfg" || fail "device_id: $(cat "$cfg")"
grep -Eq '"device_secret": "[0-9a-f]{48}"' "$cfg" || fail "device_secret"
grep -q '"wan_bonds": null' "$cfg" || fail "wan_bonds"

status=$(http_get http://127.0.0.1:8899/api/status)
echo "$status" | grep -q '"service":"Ferrolink"' || fail "status: $status"
echo "$status" | grep -q '"name":"BLACKBOX-PC"' || fail "name: $status"
echo "$status" | grep -q '"ip":"127.0.0.1"' || fail "ip: $status"

wait_for "$WORK/xdg-open.calls" "http://127.0.0.1:8899/ui" 3 || fail "page not opened"
wait_for "$WORK/out.txt" "已在运行, 手机可自动发现此电脑" 3 || fail "start-up notice"

kill -INT "$pid"
wait_exit "$pid" 5 || fail "still running after SIGINT"
[ "$EXIT_CODE" -eq 0 ] || fail "exit status $EXIT_CODE after SIGINT"

# The identity survives a restart; SIGTERM also ends with 0.
id1=$(grep device_id "$cfg")
FERROLINK_NO_UI=1 "$BIN" >"$WORK/out2.txt" 2>&1 &
pid=$!
wait_for "$WORK/out2.txt" "服务模式" 5 || fail "no service-mode line: $(cat "$WORK/out2.txt")"
grep -qx '服务模式：不打开本机窗口。其他设备浏览器访问  http://127.0.0.1:8899/ui' "$WORK/out2.txt" || fail "service-mode text"
[ "$(grep device_id "$cfg")" = "$id1" ] || fail "identity changed"
kill -TERM "$pid"
wait_exit "$pid" 5 || fail "still running after SIGTERM"
[ "$EXIT_CODE" -eq 0 ] || fail "exit status $EXIT_CODE after SIGTERM"
echo ok
