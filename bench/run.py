#!/usr/bin/env python3
"""demosort against the I/O floor, side by side.

Makes demo collections, then runs `demosort -n DIR` (it moves nothing, so it
can run again on the same files) and the floor program on the very files
that run reads, in the order it reads them, alternating, after a warm-up.
Prints the median of the pairwise time ratios demosort / floor, the peak
resident memory of demosort, and the reader's own Google Benchmark figures.

The cold case drops the files' pages before every timed run (they were
synced once, so they are clean and posix_fadvise DONTNEED frees them, no
root needed) and compares a cold run with the larger of two times measured
beside it: the same files read cold by 16 threads, and the run warm. The
same again pinned to two cores, and the run without its read-ahead.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import time


def demo(frames, ff_bytes=2, pad=b""):
    """A demo at speed 10 on a slow PC with moves of the given frames."""
    moves = bytearray()
    while frames >= 16:
        moves.append(0xF3)
        frames -= 16
    if frames:
        moves.append(((frames - 1) << 4) | 5)
    tail = b"\xff" + (b"sig\xff" if ff_bytes == 2 else b"")
    return bytes(1537) + bytes(moves) + tail + pad


def save_name(name):
    if len(name) >= 5 and name[-5] == "$" and name[-4].isdigit():
        return name[:-5] + ".CV"
    return name


def make_collection(path, levels, attempts, rng):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(os.path.join(path, "save"))
    for level in range(levels):
        for attempt in range(attempts):
            frames = rng.randrange(2000, 60000)  # 0.2 KB to 4 KB of moves
            with open(os.path.join(path, f"lvl{level:04d}${attempt}.cv"), "wb") as f:
                f.write(demo(frames))
        with open(os.path.join(path, "save", f"lvl{level:04d}.CV"), "wb") as f:
            f.write(demo(rng.randrange(2000, 60000)))


def make_single(path, size):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(os.path.join(path, "save"))
    frames = (size - 1542) * 16
    with open(os.path.join(path, "big$1.cv"), "wb") as f:
        f.write(demo(frames))
    with open(os.path.join(path, "save", "big.CV"), "wb") as f:
        f.write(demo(frames + 16))


def read_list(path, list_path):
    """What a run reads: each candidate, then its saved demo, in scan order."""
    with open(list_path, "w") as out:
        for name in os.listdir(path):  # the file system's own order
            if name.lower().endswith(".cv") and os.path.isfile(os.path.join(path, name)):
                out.write(os.path.join(path, name) + "\n")
                out.write(os.path.join(path, "save", save_name(name)) + "\n")


def read_paths(list_path):
    with open(list_path) as f:
        return sorted(set(line.rstrip("\n") for line in f))


def drop_pages(paths):
    """Drops the cached pages of every file (clean pages only: synced)."""
    for path in paths:
        try:
            fd = os.open(path, os.O_RDONLY)
        except OSError:
            continue
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def timed(command):
    """Wall time in seconds of one run."""
    start = time.perf_counter()
    status = subprocess.run(command, stdout=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{command[0]} failed with status {status}")
    return elapsed


def peak_rss(command, work):
    """Peak resident memory in KiB, from GNU time (a child that Python
    forks would count Python's own pages), with address randomization off
    so that runs are alike page for page."""
    out = os.path.join(work, "rss")
    fixed = ["setarch", "-R"] if shutil.which("setarch") else []
    subprocess.run(fixed + ["/usr/bin/time", "-f", "%M", "-o", out] + command,
                   stdout=subprocess.DEVNULL, check=True)
    with open(out) as f:
        return int(f.read().split()[-1])


def compare(label, demosort, floor, path, runs, work, pin=False):
    list_path = path + ".list"
    read_list(path, list_path)
    prefix = ["taskset", "-c", "0,1"] if pin else []
    tool = prefix + [demosort, "-n", path]
    base = prefix + [floor, list_path]
    for _ in range(2):  # warm the page cache and the binaries
        timed(tool)
        timed(base)
    ratios, tool_times, base_times = [], [], []
    for _ in range(runs):
        t = timed(tool)
        b = timed(base)
        ratios.append(t / b)
        tool_times.append(t)
        base_times.append(b)
    rss = statistics.median(peak_rss(tool, work) for _ in range(5))
    print(f"{label:32} demosort {statistics.median(tool_times) * 1000:8.2f} ms"
          f"   floor {statistics.median(base_times) * 1000:8.2f} ms"
          f"   ratio {statistics.median(ratios):5.2f}   peak RSS {rss} KiB")
    return statistics.median(ratios), rss


def compare_cold(label, demosort, plain, floor, path, runs, pin):
    """Cold demosort -n against max(cold 16-thread floor, warm run), each
    trio measured side by side; the median of the ratios. With plain, the
    run without read-ahead too (fewer runs: it is slow)."""
    list_path = path + ".list"
    read_list(path, list_path)
    paths = read_paths(list_path)
    prefix = ["taskset", "-c", "0,1"] if pin else []
    tool = prefix + [demosort, "-n", path]
    base = prefix + [floor, "-j", "16", list_path]
    timed(tool)  # binaries and directory blocks in memory
    ratios, cold, parallel, warm = [], [], [], []
    for _ in range(runs):
        drop_pages(paths)
        c = timed(tool)
        drop_pages(paths)
        p = timed(base)
        timed(tool)
        w = timed(tool)
        ratios.append(c / max(p, w))
        cold.append(c)
        parallel.append(p)
        warm.append(w)
    plain_text = ""
    if plain:
        plain_times = []
        for _ in range(max(3, runs // 4)):
            drop_pages(paths)
            plain_times.append(timed(prefix + [plain, "-n", path]))
        plain_text = (f"   without read-ahead {statistics.median(plain_times) * 1000:8.1f} ms"
                      f" ({statistics.median(plain_times) / statistics.median(parallel):.2f}"
                      " x the floor)")
    print(f"{label:32} cold {statistics.median(cold) * 1000:8.1f} ms"
          f"   16-thread floor {statistics.median(parallel) * 1000:8.1f} ms"
          f"   warm {statistics.median(warm) * 1000:8.1f} ms"
          f"   ratio {statistics.median(ratios):5.2f}{plain_text}")
    return statistics.median(ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--demosort", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--plain", help="demosort built without its read-ahead")
    parser.add_argument("--reader-bench")
    parser.add_argument("--work", required=True, help="where the collections are made")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--cold-runs", type=int, default=11)
    args = parser.parse_args()

    rng = random.Random(2026)
    os.makedirs(args.work, exist_ok=True)
    print(f"cores: {os.cpu_count()}")
    many = os.path.join(args.work, "demos-20000")
    few = os.path.join(args.work, "demos-100")
    small = os.path.join(args.work, "demo-2k")
    big = os.path.join(args.work, "demo-16m")
    make_collection(many, 2000, 10, rng)
    make_collection(few, 10, 10, rng)
    make_single(small, 2 << 10)
    make_single(big, 16 << 20)
    os.sync()  # clean pages, which the cold runs can drop

    whole, rss_many = compare("20,000 demos, 2,000 save names", args.demosort, args.floor, many,
                              args.runs, args.work)
    _, rss_few = compare("100 demos", args.demosort, args.floor, few, args.runs, args.work)
    _, rss_small = compare("one 2 KB demo", args.demosort, args.floor, small, args.runs, args.work)
    single, rss_big = compare("one 16 MB demo", args.demosort, args.floor, big, args.runs, args.work)
    pinned = None
    if shutil.which("taskset") and os.cpu_count() >= 2:
        whole_pinned, _ = compare("20,000 demos, on 2 cores", args.demosort, args.floor, many,
                                  args.runs, args.work, pin=True)
    cold = compare_cold("20,000 demos cold", args.demosort, args.plain, args.floor, many,
                        args.cold_runs, False)
    if shutil.which("taskset") and os.cpu_count() >= 2:
        pinned = compare_cold("20,000 demos cold, on 2 cores", args.demosort, args.plain,
                              args.floor, many, args.cold_runs, True)
    print()
    print(f"cores: {os.cpu_count()}")
    print(f"cold / max(16-thread floor, warm): {cold:.2f}   (target at most 1.5)")
    if pinned is not None:
        print(f"  on 2 cores:                      {pinned:.2f}")
    print(f"whole run / floor:      {whole:.2f}   (target at most 1.3)")
    if pinned is not None:
        print(f"  on 2 cores:           {whole_pinned:.2f}")
    print(f"16 MB demo / floor:     {single:.2f}   (target at most 1.5)")
    print(f"peak RSS 20,000 / 100 demos: {rss_many / rss_few:.2f} ({rss_many} / {rss_few} KiB);"
          f" 16 MB / 2 KB demo: {rss_big / rss_small:.2f}   (target within 1.10, at most 4096 KiB)")

    if args.reader_bench:
        print()
        subprocess.run([args.reader_bench, "--benchmark_min_time=0.5"], check=True)


if __name__ == "__main__":
    main()
