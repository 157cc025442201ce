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

The -d cases run `demosort -d` and `demosort -d -v` beside `demosort -n`,
each on a fresh copy of the 20,000 demos for every timed run (made, synced
and settled before the round; cold, its pages dropped too), with and
without the read-ahead.

The share case serves a collection with OpenSSH's sftp-server and mounts it
with sshfs through a relay that delays every byte each way
(scripts/share.sh, bench/share_relay.cc), mounted afresh for every timed
run so that each starts with nothing cached, as a player's first run on a
share does. It compares `demosort -n` with the same files read whole by 16
threads and by one, runs `demosort -d -v` on fresh copies, and times the
build without its read-ahead beside them.

The Windows cases run demosort.exe under Wine, in a prefix of the bench's
own with one wineserver for all runs, against the Win32 floor
(bench/floor_win32.cc) on the same files through Z:: warm, cold, on the
share, on 100 demos against the build without helpers, and the peak
resident memory of the Wine process that runs the exe.

Every program comes from an option, so that an older build can be measured
with this script.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

SHARE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                            "share.sh")
SHARE_SKIP = 77  # share.sh: no FUSE, sshfs or sftp-server here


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


def make_collection(path, levels, attempts, rng, saved_every=1):
    """levels of attempts demos each; every saved_every-th level has its
    saved demo."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(os.path.join(path, "save"))
    for level in range(levels):
        for attempt in range(attempts):
            frames = rng.randrange(2000, 60000)  # 0.2 KB to 4 KB of moves
            with open(os.path.join(path, f"lvl{level:04d}${attempt}.cv"), "wb") as f:
                f.write(demo(frames))
        if level % saved_every == 0:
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


def prepared(command, prepare):
    """prepare (when given) untimed, then the time of command."""
    if prepare:
        prepare()
    return timed(command)


def alternate(variants, runs, timer=prepared, before_round=None):
    """Times each variant in turn, round after round, so that a drift of
    the machine falls on all of them alike. variants: (name, command,
    prepare), prepare run untimed just before its command (or None); timer
    runs one of them. before_round (or None) runs untimed before each
    round. The times in seconds, by name."""
    times = {name: [] for name, _, _ in variants}
    for _ in range(runs):
        if before_round:
            before_round()
        for name, command, prepare in variants:
            times[name].append(timer(command, prepare))
    return times


def median_ms(times, name):
    return statistics.median(times[name]) * 1000


def median_ratio(times, a, b):
    """The median of the ratios a / b of runs measured beside each other."""
    return statistics.median(x / y for x, y in zip(times[a], times[b]))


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


def compare(label, demosort, floor, path, runs, work, pin=False, plain=None):
    """Warm demosort -n against the sequential floor, and with plain the
    build without its helpers as well, each measured beside the others;
    the medians of the pairwise ratios."""
    list_path = path + ".list"
    read_list(path, list_path)
    prefix = ["taskset", "-c", "0,1"] if pin else []
    tool = prefix + [demosort, "-n", path]
    variants = [("demosort", tool, None), ("floor", prefix + [floor, list_path], None)]
    if plain:
        variants.append(("plain", prefix + [plain, "-n", path], None))
    alternate(variants, 2)  # warm the page cache and the binaries
    times = alternate(variants, runs)
    rss = statistics.median(peak_rss(tool, work) for _ in range(9))
    plain_ratio = median_ratio(times, "demosort", "plain") if plain else None
    plain_text = f"   / without helpers {plain_ratio:5.2f}" if plain else ""
    print(f"{label:32} demosort {median_ms(times, 'demosort'):8.2f} ms"
          f"   floor {median_ms(times, 'floor'):8.2f} ms"
          f"   ratio {median_ratio(times, 'demosort', 'floor'):5.2f}{plain_text}"
          f"   peak RSS {rss} KiB")
    return median_ratio(times, "demosort", "floor"), rss, plain_ratio


def compare_cold(label, demosort, plain, floor, path, runs, pin):
    """Cold demosort -n against the cold 16-thread floor, and against the
    larger of that and the warm run, each trio measured side by side; the
    medians of the ratios. With plain, the run without its helpers too
    (fewer runs: it is slow)."""
    list_path = path + ".list"
    read_list(path, list_path)
    paths = read_paths(list_path)
    prefix = ["taskset", "-c", "0,1"] if pin else []
    tool = prefix + [demosort, "-n", path]

    def drop():
        drop_pages(paths)

    timed(tool)  # binaries and directory blocks in memory
    times = alternate([
        ("cold", tool, drop),
        ("floor", prefix + [floor, "-j", "16", list_path], drop),
        ("warm", tool, lambda: timed(tool)),
    ], runs)
    ratios = [c / max(p, w) for c, p, w in zip(times["cold"], times["floor"], times["warm"])]
    plain_text = ""
    if plain:
        plain_times = alternate([("plain", prefix + [plain, "-n", path], drop)],
                                max(3, runs // 4))["plain"]
        plain_text = (f"   without read-ahead {statistics.median(plain_times) * 1000:8.1f} ms"
                      f" ({statistics.median(plain_times) / statistics.median(times['floor']):.2f}"
                      " x the floor)")
    print(f"{label:32} cold {median_ms(times, 'cold'):8.1f} ms"
          f"   16-thread floor {median_ms(times, 'floor'):8.1f} ms"
          f"   warm {median_ms(times, 'warm'):8.1f} ms"
          f"   ratio to the floor {median_ratio(times, 'cold', 'floor'):5.2f},"
          f" to max(floor, warm) {statistics.median(ratios):5.2f}{plain_text}")
    return median_ratio(times, "cold", "floor"), statistics.median(ratios)


def tree_of(root):
    """Every file below root with its bytes, for comparing two runs' results."""
    files = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


def settle():
    """Waits until files made now are older than 2 s: the scan reads a file
    changed within 2 s of a helper's reading of it again itself, and a
    player's demos are older than that."""
    time.sleep(2.5)


def compare_deleting(label, args, path, runs, cold):
    """demosort -d and -d -v, each on a fresh copy of the collection for
    every timed run, beside -n on a copy made the same way, and the build
    without helpers the same: the medians, and the pairwise ratios to the
    same build's -n and to the build without helpers. A round's copies are
    made, synced and settled before it; cold, their pages are dropped
    too. The -d runs must leave the same tree, with or without -v, with or
    without helpers."""
    builds = [("demosort", args.demosort)]
    if args.plain:
        builds.append(("without helpers", args.plain))
    variants = []
    copies = path + ".copies"
    for build, program in builds:
        for options in (["-n"], ["-d"], ["-d", "-v"]):
            name = f"{build} {' '.join(options)}"
            copy = os.path.join(copies, str(len(variants)))
            variants.append((name, [program] + options + [copy], None))

    def fresh_copies():
        shutil.rmtree(copies, ignore_errors=True)
        os.makedirs(copies)
        for _, command, _ in variants:
            subprocess.run(["cp", "-a", path, command[-1]], check=True)
        os.sync()  # clean pages, which the cold runs can drop
        settle()
        if cold:
            for _, command, _ in variants:
                drop_pages(os.path.join(dirpath, name)
                           for dirpath, _, names in os.walk(command[-1]) for name in names)

    times = alternate(variants, runs, before_round=fresh_copies)
    trees = [tree_of(command[-1]) for name, command, _ in variants if " -d" in name]
    if any(tree != trees[0] for tree in trees):
        raise SystemExit(f"{label}: the -d runs left different trees")
    shutil.rmtree(copies, ignore_errors=True)
    print(f"{label}, median of {runs}:")
    for name, _, _ in variants:
        build, options = name.split(" -", 1)
        text = f"  {name:26} {median_ms(times, name):9.1f} ms"
        if options != "n":
            text += f"   / {build} -n {median_ratio(times, name, build + ' -n'):5.2f}"
        if args.plain and build == "demosort":
            text += (f"   / without helpers -{options}"
                     f" {median_ratio(times, name, 'without helpers -' + options):5.2f}")
        print(text)
    summary = f"{label}: demosort -n {median_ms(times, 'demosort -n'):.0f} ms"
    for options in ("-d", "-d -v"):
        name = "demosort " + options
        summary += (f"; {options} {median_ms(times, name):.0f} ms,"
                    f" {median_ratio(times, name, 'demosort -n'):.2f} x -n")
        if args.plain:
            summary += (f", {median_ratio(times, name, 'without helpers ' + options):.2f}"
                        " x without helpers")
    return summary


def share_command(args, relay, check=True):
    env = dict(os.environ, DEMOSORT_SHARE_RELAY=relay)
    return subprocess.run([SHARE_SCRIPT] + args, env=env, check=check).returncode


def relay_round_trip(relay, delay_ms):
    """The round trip through the relay alone, in ms: one byte out to cat
    and back, timed in a child that the relay starts, median of 200."""
    client = ("import os, statistics, time\n"
              "t = []\n"
              "for _ in range(200):\n"
              "    s = time.perf_counter(); os.write(1, b'x'); os.read(0, 1)\n"
              "    t.append(time.perf_counter() - s)\n"
              "os.write(2, b'%.3f' % (statistics.median(t) * 1000))\n")
    result = subprocess.run([relay, "-d", str(delay_ms), "cat", "--", sys.executable, "-c", client],
                            stderr=subprocess.PIPE, check=True)
    return float(result.stderr)


def share_timed(share, command, prepare=None):
    """Mounts the share (relay, source, mountpoint, delay) afresh, runs
    prepare untimed, times command, unmounts; the time and the output."""
    relay, source, mount, delay_ms = share
    share_command(["mount", source, mount, str(delay_ms)], relay)
    try:
        if prepare:
            prepare()
        start = time.perf_counter()
        result = subprocess.run(command, stdout=subprocess.PIPE)
        elapsed = time.perf_counter() - start
    finally:
        share_command(["unmount", mount], relay)
    if result.returncode != 0:
        raise SystemExit(f"{command[0]} failed with status {result.returncode}")
    return elapsed, result.stdout.decode(errors="replace")


def compare_share(args, delay_ms):
    """demosort -n on the share against 16 threads and one reading the same
    files; the run without read-ahead beside it; -d on fresh copies."""
    work = os.path.join(args.work, "share")
    source = os.path.join(work, "source")
    mount = os.path.join(work, "mnt")
    share_command(["unmount", mount], args.relay, check=False)
    shutil.rmtree(work, ignore_errors=True)
    demos = os.path.join(source, "demos")
    make_collection(demos, 200, 10, random.Random(2026))
    settle()
    # The floor's list in the order the share lists the files, which is
    # the order sftp-server reads the source directory in.
    list_path = os.path.join(work, "read.list")
    read_list(demos, list_path)
    with open(list_path) as f:
        local_paths = [line.rstrip("\n") for line in f]
    shared = os.path.join(mount, "demos")
    with open(list_path, "w") as out:
        for path in local_paths:
            out.write(os.path.join(shared, os.path.relpath(path, demos)) + "\n")
    share = (args.relay, source, mount, delay_ms)

    def listed():
        # What the floor is spared: the names and attributes that a
        # directory listing brings (demosort lists "demos" itself).
        os.listdir(shared)
        os.listdir(os.path.join(shared, "save"))

    variants = [
        ("demosort -n", [args.demosort, "-n", shared], None),
        ("16-thread floor", [args.floor, "-j", "16", list_path], listed),
        ("sequential floor", [args.floor, list_path], listed),
    ]
    if args.plain:
        variants.append(("without read-ahead -n", [args.plain, "-n", shared], None))
    times = alternate(variants, args.share_runs,
                      timer=lambda command, prepare: share_timed(share, command, prepare)[0])

    def ratio(a, b):
        return median_ratio(times, a, b)

    round_trip = 2 * delay_ms
    rig = relay_round_trip(args.relay, delay_ms)
    print(f"share, {round_trip:g} ms round trip (relay alone: {rig:.3f} ms), 2,000 demos,"
          f" {len(local_paths)} files read, median of {args.share_runs}:")
    for name, _, _ in variants:
        t = statistics.median(times[name])
        print(f"  {name:24} {t * 1000:9.1f} ms   {t * 1000 / len(local_paths):6.3f} ms a file read")
    for name in [name for name, _, _ in variants if name.endswith(" -n")]:
        print(f"  {name:24} / 16-thread floor {ratio(name, '16-thread floor'):6.2f}"
              f"   / sequential floor {ratio(name, 'sequential floor'):5.2f}")

    # The directory writes of one -d run, traced on a fresh copy: made
    # alone, one after the other, on a fresh copy, they are the floor of
    # any -d run on the share.
    copy = os.path.join(source, "copy")
    writes_list = os.path.join(work, "writes.list")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(demos, copy)
    settle()
    log_prefix = os.path.join(work, "writes.trace")
    share_timed(share, ["strace", "-ff", "-ttt", "-qq", "-s", "4096", "-o", log_prefix, "-e",
                        "trace=" + WRITE_CALLS, args.demosort, "-d", os.path.join(mount, "copy")])
    with open(writes_list, "w") as f:
        for line in traced_writes(log_prefix):
            f.write(line + "\n")
    with open(writes_list) as f:
        write_count = sum(1 for _ in f)

    # -n, -d and -d -v on a fresh copy each time, both builds in turn; the
    # -d runs must leave the same tree.
    programs = [("demosort -n", args.demosort, ["-n"]), ("demosort -d", args.demosort, ["-d"]),
                ("demosort -d -v", args.demosort, ["-d", "-v"]),
                ("writes of -d alone", args.floor, ["--writes", writes_list])]
    if args.plain:
        programs.append(("without read-ahead -d -v", args.plain, ["-d", "-v"]))
    deleting = {name: [] for name, _, _ in programs}
    results = {}
    for _ in range(args.share_runs):
        for name, program, options in programs:
            copy = os.path.join(source, "copy")
            shutil.rmtree(copy, ignore_errors=True)
            shutil.copytree(demos, copy)
            before = sum(len(files) for _, _, files in os.walk(copy))
            settle()
            target = [] if options[0] == "--writes" else [os.path.join(mount, "copy")]
            elapsed, out = share_timed(share, [program] + options + target)
            lines = out.splitlines()
            moves = sum(line.startswith("renaming ") for line in lines)
            # Deletions are said with -v alone: count the files the tree lost.
            left = sum(len(files) for _, _, files in os.walk(copy))
            deletions = before - left
            deleting[name].append((elapsed, moves, deletions, left))
            if "-d" in options or "--writes" in options:
                results[name] = tree_of(copy)
    for name, _, _ in programs:
        elapsed = statistics.median(run[0] for run in deleting[name])
        _, moves, deletions, left = deleting[name][-1]
        to_n = statistics.median(d[0] / n[0] for d, n in zip(deleting[name],
                                                               deleting["demosort -n"]))
        print(f"  {name:24} {elapsed * 1000:9.1f} ms   {moves} moves, {deletions} files gone,"
              f" {left} files left   / demosort -n on a fresh copy {to_n:5.2f}")
    if any(tree != results["demosort -d"] for tree in results.values()):
        raise SystemExit("share: the -d runs (and the writes made alone) left different trees")
    floor_time = statistics.median(run[0] for run in deleting["writes of -d alone"])
    d_to_floor = statistics.median(d[0] / (w[0] + n[0]) for d, w, n in zip(
        deleting["demosort -d"], deleting["writes of -d alone"], deleting["demosort -n"]))
    print(f"  -d / (its {write_count} writes alone + -n) {d_to_floor:5.2f}")
    shutil.rmtree(work, ignore_errors=True)

    def ms(name):
        return f"{statistics.median(times[name]) * 1000:.0f} ms"

    _, moves, deletions, _ = deleting["demosort -d"][-1]
    summary = (f"share, {round_trip:g} ms round trip: demosort -n {ms('demosort -n')}"
               f" / 16-thread floor {ms('16-thread floor')}:"
               f" {ratio('demosort -n', '16-thread floor'):.2f};"
               f" / sequential floor {ms('sequential floor')}:"
               f" {ratio('demosort -n', 'sequential floor'):.2f}")
    if args.plain:
        summary += f"; without read-ahead {ms('without read-ahead -n')}"
    d_time = statistics.median(run[0] for run in deleting["demosort -d"])
    n_time = statistics.median(run[0] for run in deleting["demosort -n"])
    d_ratio = statistics.median(d[0] / n[0] for d, n in zip(deleting["demosort -d"],
                                                             deleting["demosort -n"]))
    summary += (f"\n  -d on a fresh copy: {d_time * 1000:.0f} ms, {moves} moves and {deletions} files"
                f" gone; -n on a fresh copy {n_time * 1000:.0f} ms; -d / -n {d_ratio:.2f};"
                f" its {write_count} directory writes alone {floor_time * 1000:.0f} ms;"
                f" -d / (writes alone + -n) {d_to_floor:.2f}")
    return summary


WRITE_CALLS = "rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir"


def traced_writes(log_prefix):
    """The directory writes of demos that a run traced with strace -ff
    -ttt -o log_prefix made and that succeeded, as the lines of floor
    --writes: each thread's in its order, the threads' merged by time, the
    private directories made first and removed last. The lock file is
    left out (an open makes it)."""
    import glob
    import re
    call = re.compile(r'^([0-9.]+) (\w+)\((.*)\) += (-?\d+)')
    strings = re.compile(r'"((?:[^"\\]|\\.)*)"')
    kinds = {"rename": "rename", "renameat": "rename", "renameat2": "rename", "link": "link",
             "linkat": "link", "unlink": "unlink", "unlinkat": "unlink", "mkdir": "mkdir",
             "mkdirat": "mkdir", "rmdir": "rmdir"}
    made, writes, removed = [], [], []
    for path in glob.glob(log_prefix + ".*"):
        with open(path) as f:
            for line in f:
                m = call.match(line)
                if not m or m.group(4) != "0" or m.group(2) not in kinds:
                    continue
                kind = kinds[m.group(2)]
                if "AT_REMOVEDIR" in m.group(3):
                    kind = "rmdir"
                if "RENAME_EXCHANGE" in m.group(3):
                    kind = "exchange"  # which floor --writes refuses: no share swaps
                paths = [p.encode("latin-1").decode("unicode_escape")
                         for p in strings.findall(m.group(3))]
                if any(p.endswith(".demosort-lock") for p in paths):
                    continue  # made by an open, and one a run
                entry = (float(m.group(1)), "\t".join([kind] + paths))
                {"mkdir": made, "rmdir": removed}.get(kind, writes).append(entry)
    return [text for _, text in sorted(made) + sorted(writes) + sorted(removed)]


def share_case(args):
    """The summary lines of each delay's case, or why it was skipped."""
    if not args.relay:
        return ["share: skipped (no --relay given)"]
    status = share_command(["check"], args.relay, check=False)
    if status == SHARE_SKIP:
        return ["share: skipped, no share can be mounted here (see scripts/share.sh check)"]
    if status != 0:
        raise SystemExit("share: scripts/share.sh check failed")
    return [compare_share(args, delay_ms) for delay_ms in args.share_delay_ms]


def windows_path(path):
    """The path as a Windows program under Wine names it: through Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def windows_read_list(path, list_path, root=None):
    """What demosort.exe reads of the collection at path, in its order
    (Wine lists a directory sorted by name), as Windows paths under root
    (path itself, or where a share shows it)."""
    root = root or path
    with open(list_path, "w") as out:
        for name in sorted(os.listdir(path)):
            if name.lower().endswith(".cv") and os.path.isfile(os.path.join(path, name)):
                out.write(windows_path(os.path.join(root, name)) + "\n")
                out.write(windows_path(os.path.join(root, "save", save_name(name))) + "\n")


def wine_loader(bits):
    """Wine's loader of 64- or 32-bit programs (Debian's paths), or None.
    Not the wine command: with wine32 there it takes the 32-bit loader,
    which hands a 64-bit exe on to start.exe, so that every run would
    start two processes and GNU time would measure the wrong one."""
    path = "/usr/lib/wine/wine64" if bits == 64 else "/usr/lib/wine/wine"
    if os.access(path, os.X_OK):
        return path
    return shutil.which("wine") if bits == 64 else None


def wine_server(prefix, start):
    """Starts the bench's own Wine prefix and keeps one wineserver up for
    all its runs, or ends that server."""
    os.environ.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
                      WINEDLLOVERRIDES="mscoree,mshtml=")
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
             "stderr": subprocess.DEVNULL}
    if not start:
        subprocess.run(["wineserver", "-k"], **quiet)
        return
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        print(f"making Wine prefix {prefix}")
        subprocess.run(["wineboot", "-i"], **quiet)
    subprocess.run(["wineserver", "-p"], **quiet)  # refuses when one is up: fine
    # Wine's own services start with the first program and live as long
    # as the server: not in any timed run.
    subprocess.run([wine_loader(64), "cmd.exe", "/c", "exit", "0"], **quiet)


def compare_windows(label, wine, exe, floor, path, runs, work, rss_runs, plain=None):
    """Warm demosort.exe -n against the Win32 floor reading the same files
    sequentially and with 16 threads, and with plain the build without
    helpers, each measured beside the others after a warm-up; the medians
    of the pairwise ratios, and the peak memory."""
    list_path = path + ".windows.list"
    windows_read_list(path, list_path)
    tool = [wine, exe, "-n", windows_path(path)]
    variants = [("demosort.exe", tool, None),
                ("floor", [wine, floor, windows_path(list_path)], None),
                ("16-thread floor", [wine, floor, "-j", "16", windows_path(list_path)], None)]
    if plain:
        variants.append(("plain", [wine, plain, "-n", windows_path(path)], None))
    alternate(variants, 1)  # the page cache and the binaries
    times = alternate(variants, runs)
    rss = statistics.median(peak_rss(tool, work) for _ in range(rss_runs))
    plain_ratio = median_ratio(times, "demosort.exe", "plain") if plain else None
    plain_text = f"   / without helpers {plain_ratio:5.2f}" if plain else ""
    print(f"{label:32} demosort.exe {median_ms(times, 'demosort.exe'):9.1f} ms"
          f"   floor {median_ms(times, 'floor'):9.1f} ms"
          f"   16 threads {median_ms(times, '16-thread floor'):9.1f} ms"
          f"   ratio {median_ratio(times, 'demosort.exe', 'floor'):5.2f}{plain_text}"
          f"   peak RSS {rss} KiB")
    return median_ratio(times, "demosort.exe", "floor"), rss, plain_ratio, times


def compare_windows_deleting(label, wine, exe, floor, path, runs):
    """demosort.exe -d on a fresh copy of the collection for every timed
    run, beside -n on a copy made the same way and the floor of its writes
    (every demo taken into the private directory and deleted there, one
    after the other, by the Win32 floor) on another (made, synced and
    settled before each round), warm: the medians, and the medians of the
    pairwise ratios -d / -n and -d / (writes + -n)."""
    copies = path + ".windows-copies"
    writes_list = path + ".windows-writes.list"
    writes_copy = os.path.join(copies, "writes")
    variants = [(f"-{options}", [wine, exe, f"-{options}",
                                 windows_path(os.path.join(copies, options))], None)
                for options in ("n", "d")]
    variants.append(("writes", [wine, floor, "--writes", windows_path(writes_list)], None))
    taken = os.path.join(writes_copy, ".demosort-taken")
    with open(writes_list, "w") as f:
        f.write(f"mkdir\t{windows_path(taken)}\n")
        for name in sorted(os.listdir(path)):
            if name.lower().endswith(".cv") and os.path.isfile(os.path.join(path, name)):
                there = windows_path(os.path.join(taken, name))
                f.write(f"rename\t{windows_path(os.path.join(writes_copy, name))}\t{there}\n")
                f.write(f"unlink\t{there}\n")
        f.write(f"rmdir\t{windows_path(taken)}\n")

    def fresh_copies():
        shutil.rmtree(copies, ignore_errors=True)
        os.makedirs(copies)
        for copy in ("n", "d", "writes"):
            subprocess.run(["cp", "-a", path, os.path.join(copies, copy)], check=True)
        os.sync()
        settle()

    times = alternate(variants, runs, before_round=fresh_copies)
    shutil.rmtree(copies, ignore_errors=True)
    ratio = median_ratio(times, "-d", "-n")
    to_floor = statistics.median(d / (w + n) for d, w, n in zip(times["-d"], times["writes"],
                                                                 times["-n"]))
    print(f"{label:32} -d {median_ms(times, '-d'):9.1f} ms   -n {median_ms(times, '-n'):9.1f} ms"
          f"   writes alone {median_ms(times, 'writes'):9.1f} ms   -d / -n {ratio:5.2f}"
          f"   -d / (writes + -n) {to_floor:5.2f}")
    return ratio, to_floor, times


def compare_windows_cold(label, wine, exe, floor, path, runs):
    """Cold demosort.exe -n against the same files read cold by the Win32
    floor with 16 threads, measured beside each other; pages dropped as in
    the POSIX cold case."""
    list_path = path + ".windows.list"
    windows_read_list(path, list_path)
    read_list(path, path + ".list")
    paths = read_paths(path + ".list")

    def drop():
        drop_pages(paths)

    tool = [wine, exe, "-n", windows_path(path)]
    timed(tool)  # binaries and directory blocks in memory
    times = alternate([
        ("cold", tool, drop),
        ("floor", [wine, floor, "-j", "16", windows_path(list_path)], drop),
    ], runs)
    ratio = median_ratio(times, "cold", "floor")
    print(f"{label:32} cold {median_ms(times, 'cold'):9.1f} ms"
          f"   16-thread floor {median_ms(times, 'floor'):9.1f} ms   ratio {ratio:5.2f}")
    return ratio, times


def compare_windows_share(args, wine, exe, floor, delay_ms):
    """demosort.exe -n on the share, reached through Z:, against the Win32
    floor reading the same files with 16 threads and with one, the share
    mounted afresh for every timed run as in the POSIX share case."""
    work = os.path.join(args.work, "share-windows")
    source = os.path.join(work, "source")
    mount = os.path.join(work, "mnt")
    share_command(["unmount", mount], args.relay, check=False)
    shutil.rmtree(work, ignore_errors=True)
    demos = os.path.join(source, "demos")
    make_collection(demos, 200, 10, random.Random(2026))
    settle()
    shared = os.path.join(mount, "demos")
    list_path = os.path.join(work, "read.list")
    windows_read_list(demos, list_path, shared)
    share = (args.relay, source, mount, delay_ms)

    def listed():
        # The names and attributes that demosort.exe's own search brings it.
        os.listdir(shared)
        os.listdir(os.path.join(shared, "save"))

    win_list = windows_path(list_path)
    times = alternate([
        ("demosort.exe -n", [wine, exe, "-n", windows_path(shared)], None),
        ("16-thread floor", [wine, floor, "-j", "16", win_list], listed),
        ("sequential floor", [wine, floor, win_list], listed),
    ], args.share_runs, timer=lambda command, prepare: share_timed(share, command, prepare)[0])

    # -n and -d, each on a fresh copy.
    copy = os.path.join(source, "copy")

    def fresh():
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(demos, copy)
        settle()

    shared_copy = windows_path(os.path.join(mount, "copy"))
    copies = alternate([(f"demosort.exe {o} on a copy", [wine, exe, o, shared_copy], None)
                        for o in ("-n", "-d")], args.share_runs,
                       timer=lambda command, prepare: share_timed(share, command, fresh)[0])
    times.update(copies)
    shutil.rmtree(work, ignore_errors=True)
    print(f"share, {2 * delay_ms:g} ms round trip, 2,000 demos through Z:,"
          f" median of {args.share_runs}:")
    for name in times:
        print(f"  {name:24} {median_ms(times, name):9.1f} ms")
    ratio = median_ratio(times, "demosort.exe -n", "16-thread floor")
    sequential = median_ratio(times, "demosort.exe -n", "sequential floor")
    print(f"  demosort.exe -n          / 16-thread floor {ratio:6.2f}"
          f"   / sequential floor {sequential:5.2f}")
    print(f"  demosort.exe -d on a fresh copy / -n on one"
          f" {median_ratio(times, 'demosort.exe -d on a copy', 'demosort.exe -n on a copy'):6.2f}")
    return ratio, times


def windows_builds(args):
    """The Windows builds to bench, (name, loader, demosort.exe, build
    without helpers, Win32 floor), and why any is left out."""
    builds, skipped = [], []
    for name, bits, exe, plain, floor in [
            ("x64", 64, args.windows_demosort, args.windows_plain, args.windows_floor),
            ("x86", 32, args.windows_x86_demosort, args.windows_x86_plain, args.windows_x86_floor)]:
        loader = wine_loader(bits)
        option = "--windows" + ("-x86" if bits == 32 else "")
        if not exe or not floor:
            skipped.append(f"windows {name}: skipped, {option}-demosort or {option}-floor not"
                           " given (the bench build makes both with mingw-w64:"
                           " scripts/install-deps.sh)")
        elif not loader:
            skipped.append(f"windows {name}: skipped, no Wine for {bits}-bit programs here"
                           f" (Debian package {'wine' if bits == 64 else 'wine32:i386'})")
        else:
            builds.append((name, loader, exe, plain, floor))
    return builds, skipped


def windows_case(args, many, few):
    """The Windows builds under Wine, each in turn: warm on 20,000 and on
    100 demos with the peak memory, and for the 64-bit build cold and on
    the share too (the 32-bit build shares its code: those would add many
    minutes and little news). One wineserver for all. The summary lines,
    or why a build was skipped."""
    builds, summary = windows_builds(args)
    if not builds:
        return summary
    prefix = os.path.join(args.work, "wine")
    wine_server(prefix, True)
    try:
        for name, wine, exe, plain, floor in builds:
            print(f"windows {name} under Wine ({wine}):")
            whole, rss_many, _, times = compare_windows(
                f"  {name} 20,000 demos", wine, exe, floor, many, args.windows_runs, args.work, 3)
            _, rss_few, few_plain, _ = compare_windows(
                f"  {name} 100 demos", wine, exe, floor, few, args.runs, args.work, 9, plain=plain)
            parts = [f"warm / sequential Win32 floor {whole:.2f}"
                     f" ({median_ms(times, 'demosort.exe'):.0f} ms; floor"
                     f" {median_ms(times, 'floor'):.0f} ms, 16 threads"
                     f" {median_ms(times, '16-thread floor'):.0f} ms)"]
            deleting, to_floor, times = compare_windows_deleting(
                f"  {name} -d on fresh copies", wine, exe, floor, many, args.windows_runs)
            parts.append(f"-d on fresh copies {median_ms(times, '-d'):.0f} ms,"
                         f" {deleting:.2f} x -n ({median_ms(times, '-n'):.0f} ms),"
                         f" {to_floor:.2f} x (its writes' floor {median_ms(times, 'writes'):.0f}"
                         " ms + -n; target at most 1.1)")
            if name == "x64":
                cold, times = compare_windows_cold(f"  {name} 20,000 demos cold", wine, exe,
                                                   floor, many, args.windows_runs)
                parts.append(f"cold / 16-thread floor cold {cold:.2f}"
                             f" ({median_ms(times, 'cold'):.0f} ms;"
                             f" floor {median_ms(times, 'floor'):.0f} ms)")
                parts.append(windows_share_case(args, wine, exe, floor))
            if few_plain is not None:
                parts.append(f"100 demos / without helpers {few_plain:.2f}")
            parts.append(f"peak RSS of the Wine process 20,000 / 100 demos"
                         f" {rss_many / rss_few:.2f} ({rss_many} / {rss_few} KiB)")
            summary.append(f"windows {name}: " + ";\n  ".join(parts))
    finally:
        wine_server(prefix, False)
    return summary


def windows_share_case(args, wine, exe, floor):
    """The summary of the Windows share case, or why it was skipped."""
    if not args.relay or share_command(["check"], args.relay, check=False) != 0:
        return "share skipped, no share can be mounted here (see scripts/share.sh check)"
    delay_ms = args.windows_share_delay_ms
    ratio, times = compare_windows_share(args, wine, exe, floor, delay_ms)
    return (f"share, {2 * delay_ms:g} ms round trip / 16-thread floor {ratio:.2f}"
            f" ({median_ms(times, 'demosort.exe -n'):.0f} ms;"
            f" floor {median_ms(times, '16-thread floor'):.0f} ms,"
            f" sequential {median_ms(times, 'sequential floor'):.0f} ms);"
            f" -d on a fresh copy {median_ms(times, 'demosort.exe -d on a copy'):.0f} ms,"
            f" {median_ratio(times, 'demosort.exe -d on a copy', 'demosort.exe -n on a copy'):.2f}"
            " x -n on one")


def unique_read_list(path, list_path):
    """Each file that a run reads, once: the candidates and the saved
    demos that are there, in the file system's order."""
    with open(list_path, "w") as out:
        saved = set()
        for name in os.listdir(path):
            if name.lower().endswith(".cv") and os.path.isfile(os.path.join(path, name)):
                out.write(os.path.join(path, name) + "\n")
                saved_path = os.path.join(path, "save", save_name(name))
                if saved_path not in saved and os.path.isfile(saved_path):
                    saved.add(saved_path)
                    out.write(saved_path + "\n")


def demo_count(path):
    return sum(1 for name in os.listdir(path) if name.lower().endswith(".cv"))


def syscalls(command, work):
    """The system calls of one run, threads and all: the count of each as
    strace -c -f counts them, and the total as perf counts it where it can
    (strace stops every thread at every call, so that helpers wait more
    under it than without), else strace's."""
    out = os.path.join(work, "syscalls")
    subprocess.run(["strace", "-f", "-c", "-o", out] + command, stdout=subprocess.DEVNULL,
                   check=True)
    counts = {}
    with open(out) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
    traced = counts.pop("total", sum(counts.values()))
    total = None
    if shutil.which("perf"):
        perf = subprocess.run(["perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-o", out]
                              + command, stdout=subprocess.DEVNULL)
        if perf.returncode == 0:
            with open(out) as f:
                for line in f:
                    fields = line.split(",")
                    if len(fields) > 2 and fields[0].isdigit() and "sys_enter" in fields[2]:
                        total = int(fields[0])
    return total if total is not None else traced, traced, counts


def compare_floors(label, demosort, floor, path, runs, work):
    """Warm demosort -n -q against the same files (each once) read whole one
    after the other and by 16 threads, measured beside each other, and the
    system calls a name costs."""
    list_path = path + ".unique.list"
    unique_read_list(path, list_path)
    variants = [("demosort", [demosort, "-n", "-q", path], None),
                ("floor", [floor, list_path], None),
                ("16-thread floor", [floor, "-j", "16", list_path], None)]
    alternate(variants, 2)
    times = alternate(variants, runs)
    names = demo_count(path)
    total, traced, counts = syscalls([demosort, "-n", "-q", path], work)
    top = sorted(counts.items(), key=lambda kv: -kv[1])[:5]
    sequential = median_ratio(times, "demosort", "floor")
    threads = median_ratio(times, "demosort", "16-thread floor")
    print(f"{label:32} demosort -n -q {median_ms(times, 'demosort'):8.2f} ms"
          f"   floor {median_ms(times, 'floor'):8.2f} ms"
          f"   16 threads {median_ms(times, '16-thread floor'):8.2f} ms"
          f"   ratios {sequential:5.2f} / {threads:5.2f}")
    print(f"{'':32} {total / names:.2f} calls a name ({total} for {names} names);"
          f" under strace -c -f {traced / names:.2f}: "
          + ", ".join(f"{name} {count}" for name, count in top))
    return sequential, threads, total / names


def count_listings(demosort, path, work):
    """How often a -d run on a fresh copy of path lists the demo directory
    and save: the opens of each that a read of its entries follows, as
    strace -y names the descriptors."""
    import re
    copy = os.path.join(work, "listings-copy")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(path, copy)
    log = os.path.join(work, "listings.trace")
    subprocess.run(["strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=openat,getdents64",
                    demosort, "-d", copy], stdout=subprocess.DEVNULL, check=True)
    dirs = {copy: 0, os.path.join(copy, "save"): 0}
    opened = {}  # descriptor: the directory it was opened on, until its first read
    with open(log) as f:
        for line in f:
            got = re.search(r"= (\d+)<([^>]*)>", line)
            if "openat(" in line and got and got.group(2) in dirs:
                opened[got.group(1)] = got.group(2)
            read = re.search(r"getdents64\((\d+)<", line)
            if read and read.group(1) in opened:
                dirs[opened.pop(read.group(1))] += 1
    shutil.rmtree(copy, ignore_errors=True)
    demos, save = dirs[copy], dirs[os.path.join(copy, "save")]
    print(f"{'listings of a -d run':32} the demo directory {demos}, save {save}")
    return demos, save


def local_case(args, many, few, small, big):
    """The cases on this machine's own disk; their summary lines."""
    whole, rss_many, _ = compare("20,000 demos, 2,000 save names", args.demosort, args.floor,
                                 many, args.runs, args.work)
    _, rss_few, few_plain = compare("100 demos", args.demosort, args.floor, few, args.runs,
                                    args.work, plain=args.plain)
    _, rss_small, _ = compare("one 2 KB demo", args.demosort, args.floor, small, args.runs,
                              args.work)
    single, rss_big, _ = compare("one 16 MB demo", args.demosort, args.floor, big, args.runs,
                                 args.work)
    pinned = None
    if shutil.which("taskset") and os.cpu_count() >= 2:
        whole_pinned, _, _ = compare("20,000 demos, on 2 cores", args.demosort, args.floor, many,
                                     args.runs, args.work, pin=True)
    cold, cold_max = compare_cold("20,000 demos cold", args.demosort, args.plain, args.floor,
                                  many, args.cold_runs, False)
    if shutil.which("taskset") and os.cpu_count() >= 2:
        pinned, pinned_max = compare_cold("20,000 demos cold, on 2 cores", args.demosort,
                                          args.plain, args.floor, many, args.cold_runs, True)
    deleting = [compare_deleting(f"-d on fresh copies of 20,000 demos, {state}", args, many,
                                 args.deleting_runs, state == "cold") for state in ("warm", "cold")]
    half = os.path.join(args.work, "demos-20000-half-saved")
    make_collection(half, 2000, 10, random.Random(2027), saved_every=2)
    settle()
    sequential, threads, calls = compare_floors("20,000 demos, half with saved demos",
                                                args.demosort, args.floor, half, args.runs,
                                                args.work)
    listed_demos, listed_save = count_listings(args.demosort, many, args.work)
    lines = []
    lines.append(f"warm -n -q, 20,000 demos, half with saved demos: / sequential floor"
                 f" {sequential:.2f} (target at most 1.3), / 16-thread floor {threads:.2f}"
                 f" (at most 1.6); {calls:.2f} calls a name (at most 5)")
    lines.append(f"listings of a -d run: the demo directory {listed_demos} (at most 2),"
                 f" save {listed_save} (at most 1)")
    lines.append(f"cold / 16-thread floor cold:  {cold:.2f}   (target at most 1.1);"
                 f" / max(floor, warm) {cold_max:.2f}")
    if pinned is not None:
        lines.append(f"  on 2 cores:                 {pinned:.2f};"
                     f" / max(floor, warm) {pinned_max:.2f}")
    lines.append(f"warm / sequential floor:      {whole:.2f}   (target at most 0.7)")
    if pinned is not None:
        lines.append(f"  on 2 cores:                 {whole_pinned:.2f}   (target at most 1.0)")
    lines.append(f"16 MB demo / floor:           {single:.2f}   (target at most 1.5)")
    if few_plain is not None:
        lines.append(f"100 demos / without helpers:  {few_plain:.2f}   (target at most 1.05)")
    lines.append(f"peak RSS 20,000 / 100 demos:  {rss_many / rss_few:.2f}"
                 f" ({rss_many} / {rss_few} KiB); 16 MB / 2 KB demo: {rss_big / rss_small:.2f}"
                 "   (target within 1.10, at most 4096 KiB)")
    return lines + deleting


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--demosort", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--plain", help="demosort built without its read-ahead")
    parser.add_argument("--reader-bench")
    parser.add_argument("--output-bench")
    parser.add_argument("--work", required=True, help="where the collections are made")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--cold-runs", type=int, default=11)
    parser.add_argument("--relay", help="bench/share_relay, for the share case")
    parser.add_argument("--share-delay-ms", type=float, nargs="+", default=[1.0],
                        help="delay each way on the share, one case for each (1)")
    parser.add_argument("--share-runs", type=int, default=3)
    parser.add_argument("--deleting-runs", type=int, default=7,
                        help="runs of each -d case, each on fresh copies (7)")
    parser.add_argument("--windows-demosort", help="demosort.exe (x64), for the Windows cases")
    parser.add_argument("--windows-plain", help="demosort.exe without helpers (x64)")
    parser.add_argument("--windows-floor", help="bench/floor_win32.exe (x64)")
    parser.add_argument("--windows-x86-demosort", help="the 32-bit demosort.exe")
    parser.add_argument("--windows-x86-plain", help="the 32-bit demosort.exe without helpers")
    parser.add_argument("--windows-x86-floor", help="the 32-bit floor_win32.exe")
    parser.add_argument("--windows-runs", type=int, default=5,
                        help="runs of the Windows cases on 20,000 demos (5)")
    parser.add_argument("--windows-share-delay-ms", type=float, default=1.0,
                        help="delay each way on the Windows share case (1)")
    parser.add_argument("--only", choices=["local", "share", "windows"], help="run one case alone")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    print(f"cores: {os.cpu_count()}")
    share = []
    if args.only not in ("local", "windows"):
        share = share_case(args)
        print()
    if args.only == "share":
        print("\n".join(share))
        return

    rng = random.Random(2026)
    many = os.path.join(args.work, "demos-20000")
    few = os.path.join(args.work, "demos-100")
    small = os.path.join(args.work, "demo-2k")
    big = os.path.join(args.work, "demo-16m")
    make_collection(many, 2000, 10, rng)
    make_collection(few, 10, 10, rng)
    make_single(small, 2 << 10)
    make_single(big, 16 << 20)
    os.sync()  # clean pages, which the cold runs can drop
    settle()

    local = local_case(args, many, few, small, big) if args.only != "windows" else []
    windows = windows_case(args, many, few) if args.only != "local" else []
    print()
    print(f"cores: {os.cpu_count()}")
    for line in local + share + windows:
        print(line)

    if args.reader_bench and args.only != "windows":
        print()
        subprocess.run([args.reader_bench, "--benchmark_min_time=0.5"], check=True)
    if args.output_bench and args.only != "windows":
        print()
        subprocess.run([args.output_bench, "--benchmark_min_time=0.5"], check=True)


if __name__ == "__main__":
    main()
