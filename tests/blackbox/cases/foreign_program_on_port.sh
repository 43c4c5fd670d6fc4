# Port 8899 held by another program: HTML, other JSON, or silence. The
# service exits 1 with the start-up failure hint (and never hangs).
BIN=$1 WORK=$2
. "$(dirname "$0")/../lib.sh"

for mode in html json silent; do
    "$REAL_PY" - "$mode" >"$WORK/foreign.log" 2>&1 <<'PY' &
import socket, sys, time
mode = sys.argv[1]
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
s.bind(("::", 8899))
s.listen(16)
print("ready", flush=True)
conns = []
while True:
    c, _ = s.accept()
    conns.append(c)
    if mode == "silent":
        continue
    c.recv(65536)
    body = b"<html>hi</html>" if mode == "html" else b'{"service":"Other"}'
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
    c.close()
PY
    foreign=$!
    wait_for "$WORK/foreign.log" ready 5 || fail "foreign program did not start"
    start=$(date +%s)
    "$BIN" >"$WORK/out-$mode.txt" 2>&1
    code=$?
    took=$(( $(date +%s) - start ))
    kill "$foreign"; wait "$foreign" 2>/dev/null
    [ "$code" -eq 1 ] || fail "$mode: exit $code: $(cat "$WORK/out-$mode.txt")"
    [ "$took" -le 10 ] || fail "$mode: took ${took}s"
    grep -q '^\[青禾飞递\] 青禾飞递 · 启动失败: 端口 8899 被其他程序占用: listen tcp :8899: bind: address already in use$' \
        "$WORK/out-$mode.txt" || fail "$mode: hint: $(cat "$WORK/out-$mode.txt")"
    [ ! -s "$WORK/xdg-open.calls" ] || fail "$mode: opened a page"
done
echo ok
