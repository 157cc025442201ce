#!/usr/bin/env python3
"""demosort against the I/O floor, side by side.

Makes demo collections, then runs `demosort -n DIR` (it moves nothing, so it
can run again on the same files) and the floor program on the very files
that run reads, in the order it reads them, alternating, after a warm-up.
Prints the median of the pairwise time ratios demosort / floor, the peak
resident memory of demosort, and the reader's own Google Benchmark figures.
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


def compare(label, demosort, floor, path, runs, work):
    list_path = path + ".list"
    read_list(path, list_path)
    tool = [demosort, "-n", path]
    base = [floor, list_path]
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--demosort", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--reader-bench")
    parser.add_argument("--work", required=True, help="where the collections are made")
    parser.add_argument("--runs", type=int, default=21)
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

    whole, rss_many = compare("20,000 demos, 2,000 save names", args.demosort, args.floor, many,
                              args.runs, args.work)
    _, rss_few = compare("100 demos", args.demosort, args.floor, few, args.runs, args.work)
    _, rss_small = compare("one 2 KB demo", args.demosort, args.floor, small, args.runs, args.work)
    single, rss_big = compare("one 16 MB demo", args.demosort, args.floor, big, args.runs, args.work)
    print()
    print(f"whole run / floor:      {whole:.2f}   (target at most 1.3)")
    print(f"16 MB demo / floor:     {single:.2f}   (target at most 1.5)")
    print(f"peak RSS 20,000 / 100 demos: {rss_many / rss_few:.2f};"
          f" 16 MB / 2 KB demo: {rss_big / rss_small:.2f}   (target within 1.10)")

    if args.reader_bench:
        print()
        subprocess.run([args.reader_bench, "--benchmark_min_time=0.5"], check=True)


if __name__ == "__main__":
    main()
