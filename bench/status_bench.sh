#!/bin/bash
# Requests per second of GET /api/status (keep-alive, wrk on loopback) next to
# nginx serving a 200-byte static file with the same wrk settings; idle memory
# of the service; time from exec to the listening line.
# Runs everything inside a private network namespace.
#   bash bench/status_bench.sh [path/to/ferrolink]
set -euo pipefail
BIN=$(readlink -f "${1:-build/ferrolink}")
for p in wrk nginx-light python3; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null; }
done
if [ "${INSIDE_NS:-}" != 1 ]; then
    exec unshare -n env INSIDE_NS=1 bash -c 'ip link set lo up && exec bash "$0" "$1"' "$0" "$BIN"
fi

WORK=$(mktemp -d /tmp/ferrolink-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; nginx -c "$WORK/nginx.conf" -s stop 2>/dev/null; rm -rf "$WORK"' EXIT
export HOME="$WORK/home" APPDATA="$WORK/appdata" FERROLINK_NO_UI=1
mkdir -p "$HOME" "$WORK/www" "$WORK/stubs"
printf '#!/bin/sh\n' > "$WORK/stubs/python3"; chmod +x "$WORK/stubs/python3"
head -c 200 /dev/zero | tr '\0' 'x' > "$WORK/www/s.txt"
cat > "$WORK/nginx.conf" <<NGX
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  server { listen 127.0.0.1:18080; root $WORK/www; }
}
NGX
nginx -c "$WORK/nginx.conf"

# Exec to listening line, 20 starts.
startup_ms=$(python3 - "$BIN" "$WORK" <<'PY'
import os, subprocess, sys, time, signal
binp, work = sys.argv[1], sys.argv[2]
env = dict(os.environ, PATH=work + "/stubs:/usr/bin:/bin")
times = []
for _ in range(20):
    t0 = time.perf_counter()
    p = subprocess.Popen([binp], stdout=subprocess.PIPE, env=env)
    for line in p.stdout:
        if b"HTTP server listening on" in line:
            times.append((time.perf_counter() - t0) * 1000)
            break
    p.send_signal(signal.SIGINT)
    p.wait()
times.sort()
print("%.1f %.1f" % (times[len(times) // 2], times[-1]))
PY
)

PATH="$WORK/stubs:$PATH" "$BIN" > "$WORK/service.log" 2>&1 &
svc=$!
for i in $(seq 1 100); do grep -q listening "$WORK/service.log" && break; sleep 0.02; done
sleep 1.5
rss_idle=$(awk '/VmRSS/ {print $2}' /proc/$svc/status)

WRK_ARGS=(-t2 -c64 -d8s)
nginx_rps=$(wrk "${WRK_ARGS[@]}" http://127.0.0.1:18080/s.txt | awk '/Requests\/sec/ {print $2}')
ours_rps=$(wrk "${WRK_ARGS[@]}" http://127.0.0.1:8899/api/status | awk '/Requests\/sec/ {print $2}')
sleep 1
rss_after=$(awk '/VmRSS/ {print $2}' /proc/$svc/status)
hwm=$(awk '/VmHWM/ {print $2}' /proc/$svc/status)

ratio=$(python3 -c "print('%.2f' % ($ours_rps / $nginx_rps))")
echo "GET /api/status keep-alive (wrk ${WRK_ARGS[*]}):"
echo "  ferrolink: $ours_rps req/s"
echo "  nginx 200-byte static file: $nginx_rps req/s"
echo "  ratio: $ratio (target >= 0.70)"
echo "idle RSS: $((rss_idle / 1024)).$(( (rss_idle % 1024) * 10 / 1024 )) MiB (target < 15 MiB); after load: $((rss_after / 1024)) MiB; peak $((hwm / 1024)) MiB"
echo "exec to listening line: median ${startup_ms% *} ms, worst ${startup_ms#* } ms (target < 100 ms)"
