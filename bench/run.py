#!/usr/bin/env python3
"""Times tvq against the write floor and its peers on the benchmark
workloads and prints tables. Commands alternate within each round, so
that a slow moment of the disk falls on all of them alike.

    python3 bench/run.py BUILD_DIR HELPERS_DIR [--rounds N] [--peer-rounds N]
                         [--only W1,W2] [--sections table,sync,parts,join,shuffle,cover]
                         [--wine-exe PATH/TO/tvq.exe --wine LOADER] [--chart SVG]
                         [--pict PATH/TO/pict] [--covertable NODE_MODULES_FOLDER]
                         [--quiet]

Sections:
  table  tvq, the write floor and three peers on W1-W4, and W1 under Wine;
  sync   what forcing tvq.txt to the disk before naming it (--sync) costs,
         on W1-W4 and on a 3.1 GB output;
  parts  one part of two (half the bytes) against the whole run, into
         tvq.txt; and two parts side by side, one per core, against one
         whole run, into /dev/null, where only making the lines counts;
  join   W1 run as 12 parts, each in a folder of its own, then joined by
         tvq --join part-1 part-10 part-11 part-12 part-2 ... (a glob's
         order) against cat part-1/tvq.txt ... part-12/tvq.txt > tvq.txt,
         with the parts in the page cache and with the cache emptied
         before each run (as root); and the same for shuffled parts;
  shuffle
         W1 shuffled (--shuffle=1) against shuf(1) of the walked file, each
         writing a file in the same folder, wall time and peak memory; then
         W1-W3 shuffled and a sample of 10^7 lines from four counts of
         2147483647, into tvq.txt and into /dev/null, each beside a walk of
         as many lines in the same rounds and held to one processor
         (taskset), in seconds, lines per second and against the walk.
  cover  tvq --cover=T on the models the pairwise tools publish figures
         for, rows and seconds, beside PICT (--pict, a built binary) and
         covertable (--covertable, a node_modules folder that holds it, run
         with node) where they are given; each run's lines are counted, and
         tvq's checked against the strength by a plain count.

--quiet takes the rounds of alternating commands only while the machine
is otherwise idle, and runs again a round that other processes disturbed
(see QUIET): for a machine shared with other work.

The tables also become a bar chart (bench/chart.py), written to --chart,
by default speed.svg beside BUILD_DIR (build-bench/speed.svg from
bench/run.sh).
"""
import argparse
import resource
import filecmp
import json
import os
import shutil
import subprocess
import statistics
import sys
import tempfile
import time

import chart

HERE = os.path.dirname(os.path.abspath(__file__))

WORKLOADS = [
    ("W1", ["1000", "100", "100"]),
    ("W2", ["25000000"]),
    ("W3", ["2"] * 20),
    ("W4", ["-r", "1000", "100", "100"]),
]


def expected_bytes(args, line_end=1):
    counts = [int(a) for a in args if a != "-r"]
    lines = 1
    for c in counts:
        lines *= c
    return lines * (10 * len(counts) + line_end)


def drop_page_cache():
    """Empties the page cache (root only), so that what a run reads comes
    from the disk."""
    with open("/proc/sys/vm/drop_caches", "w") as control:
        control.write("3\n")


def run(command, folder, env=None, cold=False):
    """Runs one command in folder, output discarded; returns wall seconds.
    An earlier tvq.txt is removed, and what earlier runs left in the page
    cache written out, before the clock starts: no run pays for the one
    before it, and every run starts from the same empty folder. `cold`
    empties the page cache too, so that every file read comes from the
    disk."""
    output = os.path.join(folder, "tvq.txt")
    if os.path.isfile(output) and not os.path.islink(output):
        os.remove(output)
    os.sync()
    if cold:
        drop_page_cache()
    start = time.perf_counter()
    done = subprocess.run(command, cwd=folder, stdout=subprocess.DEVNULL, env=env)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(command)}")
    return wall


def peak_rss_kib(helper, command, folder):
    """Peak resident size of one run, through a small helper process: a
    child forked from this interpreter would report the interpreter's."""
    done = subprocess.run([helper] + command, cwd=folder, capture_output=True, text=True, check=True)
    return int(done.stdout.split()[-1])


# --quiet: rounds taken only while the machine is otherwise idle. Before a
# round, wait until the processors have been nine tenths idle for a
# second; a round during which other processes kept a processor busy for
# more than a sixth of its time is run again (up to three times as many
# rounds in all). QUIET counts the rounds taken and run again.
QUIET = {"on": False, "kept": 0, "again": 0}


def processor_ticks():
    """All ticks and idle ticks of the machine's processors (/proc/stat)."""
    with open("/proc/stat") as stat:
        ticks = [int(t) for t in stat.readline().split()[1:]]
    return sum(ticks), ticks[3] + ticks[4]


def wait_until_idle(limit=600):
    give_up = time.monotonic() + limit
    while time.monotonic() < give_up:
        before = processor_ticks()
        time.sleep(1)
        after = processor_ticks()
        if after[0] > before[0] and (after[1] - before[1]) / (after[0] - before[0]) > 0.9:
            return
    sys.exit("--quiet: the machine was never idle for a second in ten minutes")


def medians_alternating(commands, folders, rounds, cold=False):
    """Runs each command in its folder once per round, in turn; returns the
    median wall seconds of each."""
    timings = [[] for _ in commands]
    tried = 0
    while len(timings[0]) < rounds:
        tried += 1
        if QUIET["on"]:
            wait_until_idle()
        ticks = processor_ticks()
        ours = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        one = [run(command, folders[i], cold=cold) for i, command in enumerate(commands)]
        wall = time.perf_counter() - start
        if QUIET["on"] and tried < 3 * rounds:
            after, ours_after = processor_ticks(), resource.getrusage(resource.RUSAGE_CHILDREN)
            busy = ((after[0] - ticks[0]) - (after[1] - ticks[1])) / os.sysconf("SC_CLK_TCK")
            ours_busy = (ours_after.ru_utime + ours_after.ru_stime) - (ours.ru_utime + ours.ru_stime)
            if busy - ours_busy > wall / 6:
                QUIET["again"] += 1
                continue
        QUIET["kept"] += 1
        for i, seconds in enumerate(one):
            timings[i].append(seconds)
    return [statistics.median(t) for t in timings]


def sync_section(tvq, folder, rounds, wanted):
    print()
    print("Forcing tvq.txt to the disk before it is named (--sync):")
    header = ("workload", "bytes", "tvq s", "tvq --sync s", "--sync/tvq")
    rows = []
    workloads = [w for w in WORKLOADS if not wanted or w[0] in wanted]
    workloads.append(("3.1 GB", ["1000", "1000", "100"]))
    for name, args in workloads:
        plain, synced = medians_alternating([[tvq] + args, [tvq, "--sync"] + args], [folder, folder],
                                            rounds if name != "3.1 GB" else max(1, rounds // 2))
        rows.append((name, f"{expected_bytes(args):,}", f"{plain:.3f}", f"{synced:.3f}", f"{synced / plain:.2f}"))
        print(" | ".join(rows[-1]), flush=True)
    return header, rows


def parts_section(tvq, folder, rounds):
    print()
    print("Parts (W1):")
    args = WORKLOADS[0][1]
    header = ("run", "bytes", "s", "against the whole")
    rows = []
    whole, half = medians_alternating([[tvq] + args, [tvq, "--part=1/2"] + args], [folder, folder], rounds)
    rows.append(("whole, into tvq.txt", f"{expected_bytes(args):,}", f"{whole:.3f}", "1.00"))
    rows.append(("part 1/2, into tvq.txt", f"{expected_bytes(args) // 2:,}", f"{half:.3f}", f"{half / whole:.2f}"))
    # Into /dev/null: a folder each, whose tvq.txt is a link to it.
    null_folders = []
    for name in ("whole", "part-1", "part-2"):
        path = os.path.join(folder, name)
        os.makedirs(path, exist_ok=True)
        link = os.path.join(path, "tvq.txt")
        if not os.path.islink(link):
            os.symlink("/dev/null", link)
        null_folders.append(path)
    whole_null = []
    side_by_side = []
    for _ in range(rounds):
        whole_null.append(run([tvq] + args, null_folders[0]))
        start = time.perf_counter()
        running = [subprocess.Popen([tvq, f"--part={k}/2"] + args, cwd=null_folders[k], stdout=subprocess.DEVNULL)
                   for k in (1, 2)]
        if any(p.wait() != 0 for p in running):
            sys.exit("a part into /dev/null failed")
        side_by_side.append(time.perf_counter() - start)
    w, s = statistics.median(whole_null), statistics.median(side_by_side)
    rows.append(("whole, into /dev/null", f"{expected_bytes(args):,}", f"{w:.4f}", "1.00"))
    rows.append(("parts 1/2 and 2/2 side by side, into /dev/null", f"{expected_bytes(args):,}", f"{s:.4f}",
                 f"{s / w:.2f}"))
    for row in rows:
        print(" | ".join(row), flush=True)
    return header, rows


def join_section(tvq, folder, rounds, parts=12):
    """tvq --join of the parts of W1 against cat of the same parts, in part
    order, into tvq.txt beside them. Each part's folder holds its tvq.txt
    and tvq.log; the join is given the folders in a glob's order, and cat
    the files in part order, as a user who knows would type them. The join
    makes every part's lines again and compares them with the part's bytes:
    timed with the parts in the page cache, and with the cache emptied
    before every run (as root), where the disk is the limit; and shuffled
    parts, whose lines take longer to make."""
    print()
    print(f"Joining {parts} parts of W1 (tvq --join against cat):")
    header = ("run", "bytes", "join s", "cat s", "join/cat")
    rows = []
    cases = [("W1 in 12 parts, cached", [], False), ("W1 in 12 parts, cache dropped", [], True),
             ("W1 shuffled in 12 parts, cached", ["--shuffle=1"], False)]
    for label, options, cold in cases:
        if cold and os.geteuid() != 0:
            print(f"{label}: left out, emptying the page cache needs root", flush=True)
            continue
        args = options + WORKLOADS[0][1]
        base = os.path.join(folder, "join")
        names = [f"part-{k}" for k in range(1, parts + 1)]
        for k, name in enumerate(names, 1):
            os.makedirs(os.path.join(base, name), exist_ok=True)
            run([tvq, f"--part={k}/{parts}"] + args, os.path.join(base, name))
        size = expected_bytes(WORKLOADS[0][1])
        join = [tvq, "--join"] + sorted(names)
        cat = ["sh", "-c", "exec cat " + " ".join(f"{name}/tvq.txt" for name in names) + " > tvq.txt"]
        # Once, not timed: the join's output is cat's, byte for byte.
        output = os.path.join(base, "tvq.txt")
        run(join, base)
        os.rename(output, os.path.join(base, "joined.txt"))
        run(cat, base)
        if os.path.getsize(output) != size or not filecmp.cmp(output, os.path.join(base, "joined.txt"), shallow=False):
            sys.exit(f"the join of {parts} parts and cat of them differ, or are not {size:,} bytes")
        os.remove(os.path.join(base, "joined.txt"))
        joined, catted = medians_alternating([join, cat], [base, base], rounds, cold=cold)
        rows.append((label, f"{size:,}", f"{joined:.3f}", f"{catted:.3f}", f"{joined / catted:.2f}"))
        print(" | ".join(rows[-1]), flush=True)
        shutil.rmtree(base)
    return header, rows


def timed_in(command, folder, output):
    """Runs one command in folder that writes `output` there, which is
    removed first, the page cache written out before the clock starts;
    returns wall seconds."""
    path = os.path.join(folder, output)
    if os.path.exists(path):
        os.remove(path)
    os.sync()
    start = time.perf_counter()
    done = subprocess.run(command, cwd=folder, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(command)}")
    return wall


# The shuffled workloads: W1-W3 shuffled whole, and a sample of 10^7 lines
# from four counts of 2147483647 (about 2.1 x 10^37 lines, past 2^124),
# each beside a walk of as many lines of as many fields (for the sample,
# 10 x 100 x 100 x 100: the same bytes).
SAMPLE_LINES = 10_000_000
SHUFFLED = [(name, ["--shuffle=1"] + args, args) for name, args in WORKLOADS[:3]] + [
    ("S", [f"--sample={SAMPLE_LINES}", "--shuffle=1"] + ["2147483647"] * 4, ["10", "100", "100", "100"]),
]


def shuffle_section(tvq, helpers, folder, rounds, wanted):
    print()
    print("Shuffled (--shuffle=1) against shuf of the walked file (W1):")
    peak_rss = os.path.join(helpers, "peak_rss")
    shuf = shutil.which("shuf")
    args = WORKLOADS[0][1]
    size = expected_bytes(args)
    tables = []
    if shuf:
        # shuf reads the walk from walked.txt and writes shuffled.txt, in a
        # folder of its own beside tvq's.
        shuf_folder = os.path.join(folder, "shuf")
        os.makedirs(shuf_folder, exist_ok=True)
        run([tvq] + args, shuf_folder)
        os.rename(os.path.join(shuf_folder, "tvq.txt"), os.path.join(shuf_folder, "walked.txt"))
        shuffled = [tvq, "--shuffle=1"] + args
        shuf_command = [shuf, "-o", "shuffled.txt", "walked.txt"]
        timings = {"tvq": [], "shuf": []}
        for _ in range(rounds):
            timings["tvq"].append(timed_in(shuffled, folder, "tvq.txt"))
            if os.path.getsize(os.path.join(folder, "tvq.txt")) != size:
                sys.exit("W1 shuffled: tvq wrote the wrong number of bytes")
            timings["shuf"].append(timed_in(shuf_command, shuf_folder, "shuffled.txt"))
        tvq_rss = peak_rss_kib(peak_rss, shuffled, folder)
        shuf_rss = peak_rss_kib(peak_rss, shuf_command, shuf_folder)
        shuf_s, tvq_s = statistics.median(timings["shuf"]), statistics.median(timings["tvq"])
        header = ("workload", "bytes", "shuf s", "tvq --shuffle s", "shuf/tvq", "shuf peak RSS", "tvq peak RSS")
        rows = [("W1", f"{size:,}", f"{shuf_s:.3f}", f"{tvq_s:.3f}", f"{shuf_s / tvq_s:.1f}x",
                 f"{shuf_rss / 1024:.1f} MiB", f"{tvq_rss / 1024:.1f} MiB")]
        shutil.rmtree(shuf_folder)
        print(" | ".join(rows[0]), flush=True)
        tables.append((header, rows))
    else:
        print("no shuf here: left out")

    # Into tvq.txt and into /dev/null, where only the making of the lines
    # counts; in each round the walk, the shuffled run, and the shuffled
    # run held to one processor (taskset), where the helper thread that
    # makes half of each chunk does not start.
    null_folder = os.path.join(folder, "null")
    os.makedirs(null_folder, exist_ok=True)
    link = os.path.join(null_folder, "tvq.txt")
    if not os.path.islink(link):
        os.symlink("/dev/null", link)
    taskset = shutil.which("taskset")
    one_processor = [taskset, "-c", "0"] if taskset and len(os.sched_getaffinity(0)) >= 2 else None
    for place, where in (("into tvq.txt", folder), ("into /dev/null", null_folder)):
        print()
        print(f"Shuffled lines {place}, beside the walk of as many lines, {rounds} rounds, medians:")
        header = ["workload", "lines", "walk s", "shuffled s", "shuffled/walk", "shuffled lines/s"]
        if one_processor:
            header += ["one processor s", "one processor/walk"]
        if where == folder:
            header += ["shuffled peak RSS"]
        rows = []
        for name, shuffled_args, walk_args in SHUFFLED:
            if wanted and name not in wanted:
                continue
            lines = SAMPLE_LINES if name == "S" else expected_bytes(walk_args) // (10 * len(walk_args) + 1)
            commands = [[tvq] + walk_args, [tvq] + shuffled_args]
            if one_processor:
                commands.append(one_processor + [tvq] + shuffled_args)
            medians = medians_alternating(commands, [where] * len(commands), rounds)
            walk_s, shuffled_s = medians[0], medians[1]
            row = [name, f"{lines:,}", f"{walk_s:.3f}", f"{shuffled_s:.3f}", f"{shuffled_s / walk_s:.2f}",
                   f"{lines / shuffled_s / 1e6:.0f} M"]
            if one_processor:
                row += [f"{medians[2]:.3f}", f"{medians[2] / walk_s:.2f}"]
            if where == folder:
                row += [f"{peak_rss_kib(peak_rss, [tvq] + shuffled_args, folder) / 1024:.1f} MiB"]
            rows.append(tuple(row))
            print(" | ".join(row), flush=True)
        tables.append((tuple(header), rows))
    tables[-1] += ("W1 `1000 100 100`, W2 `25000000`, W3 twenty counts of `2`, shuffled with --shuffle=1; "
                   f"S: --sample={SAMPLE_LINES} of four counts of 2147483647, beside the walk 10 100 100 100.",)
    return tables


def print_table(header, rows):
    print()
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("helpers")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--peer-rounds", type=int, default=1)
    parser.add_argument("--only", default="")
    parser.add_argument("--sections", default="table,sync,parts,join,shuffle,cover")
    parser.add_argument("--pict", default="", help="PICT's binary, run beside tvq --cover")
    parser.add_argument("--covertable", default="", help="a node_modules folder holding covertable")
    parser.add_argument("--wine-exe", default="")
    parser.add_argument("--wine", default="")
    parser.add_argument("--chart", default="", help="the SVG chart to write (default: speed.svg beside BUILD_DIR)")
    parser.add_argument("--quiet", action="store_true",
                        help="take the alternating rounds only while the machine is otherwise idle")
    options = parser.parse_args()
    QUIET["on"] = options.quiet

    build = os.path.abspath(options.build)
    tvq = os.path.join(build, "tvq")
    helpers = os.path.abspath(options.helpers)
    floor = os.path.join(helpers, "write_floor")
    straightforward = os.path.join(helpers, "straightforward_walk")
    awk = shutil.which("mawk") or shutil.which("awk")
    wanted = set(options.only.split(",")) if options.only else None
    sections = set(options.sections.split(","))

    folder = tempfile.mkdtemp(prefix="tvq-bench-", dir=os.path.dirname(build))
    print(f"cores: {os.cpu_count()}; folder: {folder}; rounds: {options.rounds} (peers {options.peer_rounds})")
    tables = []
    if "table" in sections:
        tables.append(table_section(options, tvq, floor, straightforward, helpers, awk, folder, wanted))
    if "sync" in sections:
        tables.append(sync_section(tvq, folder, options.rounds, wanted))
    if "parts" in sections:
        tables.append(parts_section(tvq, folder, options.rounds))
    if "join" in sections:
        tables.append(join_section(tvq, folder, options.rounds))
    if "shuffle" in sections:
        tables.extend(shuffle_section(tvq, helpers, folder, options.rounds, wanted))
    if "cover" in sections:
        tables.append(cover_section(options, tvq, folder))
    shutil.rmtree(folder)
    if options.quiet:
        print()
        print(f"--quiet: {QUIET['kept']} rounds taken, {QUIET['again']} run again after other processes "
              "took a processor meanwhile")
    for header, rows, *note in tables:
        print_table(header, rows)
        for line in note:
            if line:
                print()
                print(line)
    write_chart(options, build, [(header, rows) for header, rows, *_ in tables])


def workload_words(args):
    """A workload's arguments, a long run of one count said once."""
    if len(args) > 4 and len(set(args)) == 1:
        return f"{args[0]} {args[0]} … {args[0]} ({len(args)} counts)"
    return " ".join(args)


def write_chart(options, build, tables):
    """The tables as bars (bench/chart.py), for the README's copy in doc/."""
    path = options.chart or os.path.join(os.path.dirname(build), "speed.svg")
    def rounds(n):
        return f"{n} round{'s' if n != 1 else ''}"
    joined = any("join s" in header for header, _ in tables)
    notes = [f"Measured on {time.strftime('%Y-%m-%d')} with bench/run.sh on {os.cpu_count()} cores: "
             f"{'tvq, the floor and cat of the parts' if joined else 'tvq and the floor'} are medians of "
             f"{rounds(options.rounds)},",
             f"the other peers of {rounds(options.peer_rounds)}. Figures from a shared machine are indicative.",
             "  ".join(f"{name}: tvq {workload_words(args)}." for name, args in WORKLOADS)]
    if chart.write_chart(path, tables, notes=notes):
        print()
        shown = os.path.relpath(path)
        print(f"chart: {shown} (cp {shown} doc/speed.svg to keep it)")


def table_section(options, tvq, floor, straightforward, helpers, awk, folder, wanted):
    header = ("workload", "bytes", "tvq s", "floor s", "tvq/floor", "straightforward s", "python s", "awk s",
              "peer/tvq (fastest)", "tvq peak RSS")
    rows = []
    linux_w1 = []
    for name, args in WORKLOADS:
        if wanted and name not in wanted:
            continue
        size = expected_bytes(args)
        timings = {"tvq": [], "floor": []}
        for _ in range(options.rounds):
            timings["tvq"].append(run([tvq] + args, folder))
            got = os.path.getsize(os.path.join(folder, "tvq.txt"))
            if got != size:
                sys.exit(f"{name}: tvq wrote {got} bytes, expected {size}")
            timings["floor"].append(run([floor, str(size)], folder))
        rss = peak_rss_kib(os.path.join(helpers, "peak_rss"), [tvq] + args, folder)
        peers = {
            "straightforward": [straightforward] + args,
            "python": [sys.executable, os.path.join(HERE, "product.py")] + args,
            "awk": [awk, "-f", os.path.join(HERE, "odometer.awk"), "--"] + args,
        }
        for peer, command in peers.items():
            timings[peer] = [run(command, folder) for _ in range(options.peer_rounds)]
            if os.path.getsize(os.path.join(folder, "tvq.txt")) != size:
                sys.exit(f"{name}: {peer} wrote the wrong number of bytes")
        if name == "W1":
            linux_w1 = timings["tvq"]
        median = {k: statistics.median(v) for k, v in timings.items()}
        fastest_peer = min(median["straightforward"], median["python"], median["awk"])
        rows.append((name, f"{size:,}", f"{median['tvq']:.3f}", f"{median['floor']:.3f}",
                     f"{median['tvq'] / median['floor']:.2f}", f"{median['straightforward']:.2f}",
                     f"{median['python']:.2f}", f"{median['awk']:.2f}",
                     f"{fastest_peer / median['tvq']:.1f}x", f"{rss / 1024:.1f} MiB"))
        print(" | ".join(rows[-1]), flush=True)
    wine_note = None
    if options.wine_exe and options.wine and (not wanted or "W1" in wanted):
        # The Windows build once on W1, under Wine, beside the Linux figure:
        # its lines end in CR LF, so it writes one byte more per line.
        wine = options.wine
        env = dict(os.environ, WINEDEBUG="-all")
        run([wine, os.path.abspath(options.wine_exe)], folder, env)   # first start sets Wine up
        args = WORKLOADS[0][1]
        size = expected_bytes(args, 2)
        wall = run([wine, os.path.abspath(options.wine_exe)] + args, folder, env)
        if os.path.getsize(os.path.join(folder, "tvq.txt")) != size:
            sys.exit("W1 under Wine: tvq.exe wrote the wrong number of bytes")
        floor_wall = run([floor, str(size)], folder)
        wine_note = (f"W1 under Wine: tvq.exe {wall:.3f} s for {size:,} bytes (CR LF), "
                     f"write floor {floor_wall:.3f} s, ratio {wall / floor_wall:.2f}; "
                     f"Linux tvq {statistics.median(linux_w1):.3f} s" if linux_w1 else "")
    return header, rows, wine_note



# The models every pairwise tool publishes figures for (count, times), at
# strength 2, and four of them at strength 3.
COVER_MODELS = [
    ("3^4", 2, [(3, 4)]),
    ("3^13", 2, [(3, 13)]),
    ("4^15 3^17 2^29", 2, [(4, 15), (3, 17), (2, 29)]),
    ("4^1 3^39 2^35", 2, [(4, 1), (3, 39), (2, 35)]),
    ("2^100", 2, [(2, 100)]),
    ("10^20", 2, [(10, 20)]),
    ("3^13", 3, [(3, 13)]),
    ("2^100", 3, [(2, 100)]),
    ("4^15 3^17 2^29", 3, [(4, 15), (3, 17), (2, 29)]),
    ("10^20", 3, [(10, 20)]),
]

# covertable at strength 3 on these models runs for many minutes: left out.
COVERTABLE_STRENGTHS = {2}

COVERTABLE_SCRIPT = """
const { make } = require(process.argv[1] + "/covertable");
const counts = JSON.parse(process.argv[2]);
const factors = counts.map(c => Array.from({length: c}, (_, i) => i + 1));
const start = process.hrtime.bigint();
const rows = make(factors, {length: Number(process.argv[3])});
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(rows.length + " " + seconds);
"""


def covered(path, counts, strength):
    """Whether every combination of values of every `strength` positions is
    in some line of tvq.txt: a plain count, apart from tvq's code."""
    import itertools
    rows = [tuple(int(field) for field in line.split()) for line in open(path)]
    for subset in itertools.combinations(range(len(counts)), strength):
        seen = {tuple(row[j] for j in subset) for row in rows}
        needed = 1
        for j in subset:
            needed *= counts[j]
        if len(seen) != needed:
            return False
    return True


def cover_section(options, tvq, folder):
    """tvq --cover=T beside PICT and covertable: rows and seconds."""
    pict = options.pict if options.pict and os.access(options.pict, os.X_OK) else ""
    node = shutil.which("node")
    covertable = options.covertable if options.covertable and node and \
        os.path.isdir(os.path.join(options.covertable, "covertable")) else ""
    print()
    print(f"cover: PICT {pict or 'not given: left out'}; covertable {covertable or 'not given: left out'}")
    header = ("model", "T", "tvq rows", "tvq s", "PICT rows", "PICT s", "covertable rows", "covertable s",
              "PICT s / tvq s")
    rows = []
    for name, strength, groups in COVER_MODELS:
        counts = [count for count, times in groups for _ in range(times)]
        command = [tvq, f"--cover={strength}"] + [str(c) for c in counts]
        seconds = statistics.median(run(command, folder) for _ in range(max(1, min(options.rounds, 3))))
        output = os.path.join(folder, "tvq.txt")
        tvq_rows = sum(1 for _ in open(output))
        if not covered(output, counts, strength):
            sys.exit(f"tvq --cover={strength} {name}: not every combination is covered")
        row = [name, str(strength), str(tvq_rows), f"{seconds:.3f}"]
        if pict:
            model = os.path.join(folder, "model.txt")
            with open(model, "w") as out:
                for i, count in enumerate(counts):
                    out.write(f"P{i + 1}: " + ",".join(str(v) for v in range(1, count + 1)) + "\n")
            start = time.perf_counter()
            done = subprocess.run([pict, model, f"/o:{strength}"], capture_output=True, text=True, check=True)
            pict_seconds = time.perf_counter() - start
            row += [str(len(done.stdout.splitlines()) - 1), f"{pict_seconds:.3f}"]
        else:
            row += ["", ""]
        if covertable and strength in COVERTABLE_STRENGTHS:
            done = subprocess.run([node, "-e", COVERTABLE_SCRIPT, covertable, json.dumps(counts), str(strength)],
                                  capture_output=True, text=True, check=True)
            made, took = done.stdout.split()
            row += [made, f"{float(took):.3f}"]
        else:
            row += ["", ""]
        ratio = pict_seconds / seconds if pict else 0
        row.append("" if not pict else f"{ratio:.1f}x" if ratio >= 1 else f"{ratio:.2f}x")
        rows.append(tuple(row))
        print(" ".join(row), flush=True)
    return header, rows


if __name__ == "__main__":
    main()
