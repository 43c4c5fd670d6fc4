"""500 phones holding /api/wait-share on the service while nothing changes:
the service's CPU share over 10 s, and /api/status latency meanwhile.
   python3 waiters.py <service pid> <count>"""
import asyncio, os, sys, time, urllib.parse, urllib.request, json

PID, COUNT = int(sys.argv[1]), int(sys.argv[2])
HOST, PORT = "127.0.0.1", 8899
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds():
    fields = open("/proc/%d/stat" % PID).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


async def waiter(sig, answered):
    # Holds the long-poll and asks again whenever it is answered (every 25 s).
    while True:
        reader, writer = await asyncio.open_connection(HOST, PORT)
        q = urllib.parse.quote(sig, safe="")
        writer.write(("GET /api/wait-share?since=%s HTTP/1.1\r\nHost: x\r\n\r\n" % q).encode())
        await writer.drain()
        await reader.read(1 << 20)
        answered[0] += 1
        writer.close()


async def status_latency(n):
    loop = asyncio.get_running_loop()
    out = []
    for _ in range(n):
        t = time.perf_counter()
        await loop.run_in_executor(None, lambda: urllib.request.urlopen("http://%s:%d/api/status" % (HOST, PORT)).read())
        out.append((time.perf_counter() - t) * 1000)
        await asyncio.sleep(0.1)
    return sorted(out)


async def main():
    sig = json.loads(urllib.request.urlopen("http://%s:%d/api/wait-share" % (HOST, PORT)).read())["sig"]
    answered = [0]
    tasks = [asyncio.create_task(waiter(sig, answered)) for _ in range(COUNT)]
    await asyncio.sleep(3)  # all connected and waiting
    threads = len(os.listdir("/proc/%d/task" % PID))
    c0, t0 = cpu_seconds(), time.perf_counter()
    lat = await status_latency(80)
    c1, t1 = cpu_seconds(), time.perf_counter()
    early = answered[0]
    for t in tasks:
        t.cancel()
    cpu = (c1 - c0) / (t1 - t0) * 100
    print("%d phones waiting on /api/wait-share (service threads: %d; answered early: %d):" % (COUNT, threads, early))
    print("  service CPU while nothing changes: %.1f %% of one core over %.1f s (target < 10 %%)" % (cpu, t1 - t0))
    print("  /api/status meanwhile: median %.2f ms, p95 %.2f ms, worst %.2f ms (target < 20 ms)"
          % (lat[len(lat) // 2], lat[int(len(lat) * 0.95)], lat[-1]))


asyncio.run(main())
