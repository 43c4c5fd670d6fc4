#!/bin/bash
# File-exchange benchmarks of the real service on loopback, inside a private
# network namespace:
#   upload    1 GiB POST /upload vs `openssl dgst -sha256` of the same file;
#             peak RSS of the service during a 2 GiB (2,147,483,648-byte) upload
#   download  1 GiB GET /topc/ vs nginx (sendfile on) serving the same file
#   waiters   500 phones holding /api/wait-share: service CPU while nothing
#             changes, and /api/status latency meanwhile
#   files     /api/files with 10,000 received files, warm caches
#
#   bash bench/store/store_bench.sh [path/to/ferrolink] [upload|download|waiters|files ...]
# The work folder must be on a file system with about 5 GiB free (BENCH_DIR,
# default /tmp).
set -euo pipefail
BIN=$(readlink -f "${1:-build/ferrolink}")
shift || true
PARTS=("${@:-upload download waiters files}")
PARTS=(${PARTS[*]})
HERE=$(cd "$(dirname "$0")" && pwd)
for p in nginx-light curl python3 openssl; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null; }
done
if [ "${INSIDE_NS:-}" != 1 ]; then
    exec unshare -n env INSIDE_NS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$BIN" "${PARTS[@]}"
fi

WORK=$(mktemp -d "${BENCH_DIR:-/tmp}/ferrolink-store-bench-XXXXXX")
cleanup() {
    [ -n "${svc:-}" ] && kill "$svc" 2>/dev/null
    [ -f "$WORK/nginx.pid" ] && nginx -c "$WORK/nginx.conf" -s stop 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
export HOME="$WORK/home" APPDATA="$WORK/appdata" FERROLINK_NO_UI=1 FERROLINK_DISABLE_LAN=1
RECV="$WORK/recv"
mkdir -p "$HOME" "$APPDATA/Ferrolink" "$WORK/stubs" "$RECV"
printf '{"recv_dir": "%s"}\n' "$RECV" > "$APPDATA/Ferrolink/config.json"
# Cards and clipboard are stubbed: the benchmark measures the store.
for t in python3 python notify-send xclip; do printf '#!/bin/sh\ncat >/dev/null\n' > "$WORK/stubs/$t"; chmod +x "$WORK/stubs/$t"; done

start_service() {
    PATH="$WORK/stubs:/usr/bin:/bin" "$BIN" > "$WORK/service.log" 2>&1 &
    svc=$!
    for _ in $(seq 1 200); do grep -q "listening" "$WORK/service.log" && return; sleep 0.02; done
    echo "service did not start"; cat "$WORK/service.log"; exit 1
}
stop_service() { kill "$svc"; wait "$svc" 2>/dev/null || true; svc=; }
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }
mbs() { python3 -c "print('%.0f' % ($1 / $2 / 1e6))"; }

part_upload() {
    local f="$WORK/one-gib.bin" size=1073741824
    head -c $size /dev/urandom > "$f"
    cat "$f" > /dev/null
    local best_ssl=999 best_up=999 t
    for _ in 1 2 3; do
        t=$( { /usr/bin/time -f %e openssl dgst -sha256 "$f" > /dev/null; } 2>&1 )
        best_ssl=$(python3 -c "print(min($best_ssl, $t))")
    done
    start_service
    for i in 1 2 3; do
        # -T streams the file (--data-binary would load it whole first).
        out=$(curl -s -X POST -T "$f" -H "X-Filename: big$i.bin" -H "Expect:" \
              -w ' %{time_total}' http://127.0.0.1:8899/upload)
        case "$out" in *'"ok":true'*) ;; *) echo "upload failed: $out"; exit 1;; esac
        t=${out##* }
        best_up=$(python3 -c "print(min($best_up, $t))")
        rm -f "$RECV"/file/big*.bin   # the same content again must not be a duplicate
    done
    echo "upload of 1 GiB (best of 3):"
    echo "  openssl dgst -sha256: ${best_ssl} s ($(mbs $size $best_ssl) MB/s)"
    echo "  POST /upload:         ${best_up} s ($(mbs $size $best_up) MB/s)"
    echo "  ratio: $(ratio $best_ssl $best_up) (target >= 0.80)"
    stop_service
    rm -f "$f"

    # Peak memory over a whole 2 GiB upload: the limit itself is accepted,
    # one byte more is refused.
    local g="$WORK/two-gib.bin"
    head -c 2147483648 /dev/urandom > "$g"
    start_service
    local hwm_before; hwm_before=$(awk '/VmHWM/ {print $2}' /proc/$svc/status)
    out=$(curl -s -X POST -T "$g" -H "X-Filename: two.bin" -H "Expect:" http://127.0.0.1:8899/upload)
    local hwm; hwm=$(awk '/VmHWM/ {print $2}' /proc/$svc/status)
    case "$out" in *'"ok":true'*) accepted=yes;; *) accepted="NO: $out";; esac
    head -c 1 /dev/zero >> "$g"
    over=$(curl -s -X POST -T "$g" -H "X-Filename: over.bin" -H "Expect:" http://127.0.0.1:8899/upload || true)
    echo "upload of 2,147,483,648 bytes: accepted: $accepted; one byte more: $over"
    echo "  peak RSS of the service: $((hwm / 1024)) MiB (before: $((hwm_before / 1024)) MiB; target < 64 MiB)"
    stop_service
    rm -f "$g" "$RECV"/file/two*.bin
}

part_download() {
    mkdir -p "$RECV/ToPhone" "$WORK/www"
    local f="$RECV/ToPhone/big.bin" size=1073741824
    head -c $size /dev/urandom > "$f"
    ln "$f" "$WORK/www/big.bin"
    cat "$f" > /dev/null
    cat > "$WORK/nginx.conf" <<NGX
daemon off;
user root;
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  server { listen 127.0.0.1:18080; root $WORK/www; }
}
NGX
    nginx -c "$WORK/nginx.conf" &
    local ngx=$!
    start_service
    sleep 0.5
    local best_ngx=0 best_ours=0 s
    # Alternating runs, best of each: other load on the machine only slows.
    for _ in 1 2 3 4 5 6 7; do
        s=$(curl -s -o /dev/null -w '%{speed_download}' http://127.0.0.1:18080/big.bin)
        best_ngx=$(python3 -c "print(max($best_ngx, $s))")
        s=$(curl -s -o /dev/null -w '%{speed_download}' "http://127.0.0.1:8899/topc/big.bin?preview=1")
        best_ours=$(python3 -c "print(max($best_ours, $s))")
    done
    echo "download of 1 GiB (best of 7, curl to /dev/null):"
    echo "  nginx sendfile: $(python3 -c "print('%.0f' % ($best_ngx / 1e6))") MB/s"
    echo "  GET /topc/:     $(python3 -c "print('%.0f' % ($best_ours / 1e6))") MB/s"
    echo "  ratio: $(ratio $best_ours $best_ngx) (target >= 0.90)"
    stop_service
    kill $ngx; wait $ngx 2>/dev/null || true
    rm -f "$f" "$WORK/www/big.bin"
}

part_waiters() {
    mkdir -p "$RECV/ToPhone"
    for i in $(seq 1 50); do echo "shared $i" > "$RECV/ToPhone/item$i.txt"; done
    head -c 4096 /dev/urandom > "$RECV/ToPhone/blob.bin"
    start_service
    python3 "$HERE/waiters.py" "$svc" 500
    stop_service
    rm -rf "$RECV/ToPhone"
}

part_files() {
    python3 - "$RECV" <<'PY'
import os, sys
recv = sys.argv[1]
jpeg = b"\xff\xd8\xff\xe0" + os.urandom(2000)
for d in ("image", "text", "file"):
    os.makedirs(os.path.join(recv, d), exist_ok=True)
for i in range(10000):
    k = i % 10
    if k < 4:
        open(os.path.join(recv, "text", "note_%05d.txt" % i), "w").write("text number %d\n" % i * 3)
    elif k < 8:
        open(os.path.join(recv, "image", "IMG_%05d.jpg" % i), "wb").write(jpeg)
    elif k < 9:
        open(os.path.join(recv, "file", "doc_%05d.pdf" % i), "wb").write(b"%PDF-1.4 " + os.urandom(500))
    else:
        open(os.path.join(recv, "file", "blob_%05d" % i), "wb").write(os.urandom(300))
PY
    sync
    start_service
    python3 - <<'PY'
import time, urllib.request, json
def once():
    t = time.perf_counter()
    body = urllib.request.urlopen("http://127.0.0.1:8899/api/files").read()
    return (time.perf_counter() - t) * 1000, body
cold, body = once()
doc = json.loads(body)
times = sorted(once()[0] for _ in range(30))
print("/api/files with %d received files (%.1f MB answer):" % (len(doc["received"]), len(body) / 1e6))
print("  cold: %.1f ms; warm: median %.1f ms, p90 %.1f ms, worst %.1f ms (target < 100 ms)"
      % (cold, times[15], times[27], times[-1]))
PY
    stop_service
    rm -rf "$RECV/text" "$RECV/image" "$RECV/file"
}

for p in "${PARTS[@]}"; do "part_$p"; done
