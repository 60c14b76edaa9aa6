"""Benchmarks of vaultkeep and vexsetup beside their peers and their limits.

Contenders run in rounds of one run of each, side by side: a warm-up round and then BENCH_RUNS
rounds (default 3; the upload group at least 11, as one upload takes a fraction of a second and
its time varies between two levels, whoever sends). The table shows medians, and every ratio is
taken between contenders measured in the same rounds: absolute times on these machines mean
little (their speed drifts by a quarter within minutes, for every program alike), ratios
measured side by side hold.

    bench/run                      everything (corpora are made once under bench/corpus/)
    bench/run archive upload exec  only these groups (levels: the writer alone at compression levels
                                   0 to 9; ftps: the upload over TLS against the plain one;
                                   downtime: the launch lock's time with a slow upload)
    BENCH_SCALE=0.1 bench/run      smaller corpora for a quick look
    BENCH_CORPORA=small bench/run archive    one corpus of the archive group
    BENCH_BEFORE=old/vaultkeep.exe bench/run archive    adds rows of another build ("before"),
                                   in the view of two processors and under taskset, side by side
    bench.py --tiny                every group once on tiny corpora, no warm-up, no figure
                                   judged: that the bench still runs to its end (a CTest entry)

Every contender runs where the process sees two processors, as on a two-core server: in a mount
namespace of its own in which /sys/devices/system/cpu/online reads "0-1" (Wine then reports 2
processors), under `taskset -c` to two processors (BENCH_CPUS, default the first two this
process may use). Without root there is no namespace: the contenders run under taskset alone,
and the run says so. vaultkeep also runs under taskset alone ("under taskset"), where Wine
reports every processor of the machine and only the affinity limits the threads.

Results: the table on stdout, bench/results/bench.csv and bench/results/bench.png.

The X session gets a system tray (Debian's trayer), as a desktop has: without one, Wine's
explorer shows tray icons in a window of its own, and removing the last icon waits 2 s for a
window manager that Xvfb does not have.
"""
import csv
import os
import random
import shutil
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TINY = "--tiny" in sys.argv[1:]
BUILD = Path(os.environ.get("BENCH_BUILD", ROOT / "build" / "x86_64"))
WORK = Path(os.environ.get("BENCH_WORK", ROOT / "bench"))
CORPUS = WORK / "corpus"
RESULTS = WORK / "results"
RUNS = 1 if TINY else int(os.environ.get("BENCH_RUNS", "3"))
WARMUP = 0 if TINY else 1
UPLOAD_RUNS = RUNS if TINY else max(RUNS, 11)
SCALE = 0.002 if TINY else float(os.environ.get("BENCH_SCALE", "1"))
# Lines the exec group's children write, as a share of the full run's.
LINES = 0.1 if TINY else 1
MB = 1000 * 1000
MiB = 1024 * 1024

os.environ.setdefault("TESSEL_BUILD", str(BUILD))
os.environ.setdefault("TESSEL_VAULTKEEP", str(BUILD / "backup" / "vaultkeep.exe"))
# The shipped 32-bit build, measured beside the 64-bit one as "vaultkeep x86".
VAULTKEEP_X86 = Path(os.environ.get("TESSEL_VAULTKEEP_X86", BUILD.parent / "i686" / "backup" / "vaultkeep.exe"))
# Another build of vaultkeep measured beside this one, when named ("vaultkeep before" rows).
BEFORE = Path(os.environ["BENCH_BEFORE"]) if os.environ.get("BENCH_BEFORE") else None
X86_NAME = "vk32.exe"   # its copy beside the corpus (a name /proc shows whole)
X86 = True              # whether the 32-bit builds run on this machine (main finds out)
# How they run (main sets these): in WoW64 in the 64-bit bed, where the watch below finds the
# program; or emulated, in the 32-bit Wine's own bed, where the program is the measured process
# itself (qemu included: those rows say what the build does under load and its memory, not how
# fast it is on Windows), and its rows say "(emulated)".
X86_ENV = None
X86_WATCH = True
X86_LABEL = "vaultkeep x86"
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from support import winebed  # noqa: E402
from support.ftpserver import FtpServer  # noqa: E402


# ---------------------------------------------------------------- corpora (deterministic)

def _text(rng, size):
    words = [b"SELECT", b"FROM", b"WHERE", b"record", b"customer", b"invoice", b"2026-12-15",
             b"INFO", b"WARN", b"order_id", b"=", b"NULL", b"oinsight", b"queue", b"engine"]
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choice(words) for _ in range(rng.randint(4, 14)))
        out += b" %d\r\n" % rng.randint(0, 10 ** 6)
    return bytes(out[:size])


def _binary(rng, size):
    # Shaped like code and data of an executable: repeated instruction-like runs, tables of
    # small numbers, and some noise.
    out = bytearray()
    pieces = [rng.randbytes(64) for _ in range(32)]
    while len(out) < size:
        kind = rng.random()
        if kind < 0.5:
            out += rng.choice(pieces) * rng.randint(1, 4)
        elif kind < 0.8:
            out += bytes(rng.randint(0, 16) for _ in range(256))
        else:
            out += rng.randbytes(512)
    return bytes(out[:size])


def _compressed(rng, size):
    return rng.randbytes(size)


def _write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def make_mixed(root):
    """About 300 MB shaped like an application directory."""
    rng = random.Random(1)
    total = int(300 * MB * SCALE)
    dirs = ["", "bin", "lib", "data", "data/customers", "data/orders/2025", "data/orders/2026",
            "reports", "images", "logs", "sys/templates", "sys/forms/en", "sys/forms/de"]
    made = 0
    n = 0
    while made < total:
        kind = rng.random()
        size = int(10 ** rng.uniform(1, 7.3))          # 10 bytes .. ~20 MB, log-uniform
        size = min(size, total - made) or 1
        if kind < 0.35:
            name, data = f"file{n}.txt", _text(rng, size)
        elif kind < 0.7:
            name, data = f"module{n}.{'dll' if n % 2 else 'exe'}", _binary(rng, size)
        else:
            name, data = f"image{n}.jpg", _compressed(rng, size)
        _write(root / rng.choice(dirs) / name, data)
        made += size
        n += 1


def make_small(root):
    """20,000 files of 1-8 KiB in 200 folders."""
    rng = random.Random(2)
    count = int(20000 * SCALE)
    for i in range(count):
        _write(root / f"folder{i % 200:03d}" / f"record{i:05d}.dat", _text(rng, rng.randint(1024, 8192)))


def make_large(root):
    """One file of 1 GiB (half text, half noise, in 1 MiB pieces)."""
    rng = random.Random(3)
    root.mkdir(parents=True, exist_ok=True)
    pieces = [_text(rng, MiB), rng.randbytes(MiB), _binary(rng, MiB)]
    with open(root / "database.dat", "wb") as f:
        for i in range(int(1024 * SCALE)):
            f.write(pieces[i % 3])


CORPORA = {"mixed": make_mixed, "small": make_small, "large": make_large}


def corpus(name):
    root = CORPUS / f"{name}-{SCALE:g}"
    done = root / ".made"
    if not done.exists():
        shutil.rmtree(root, ignore_errors=True)
        print(f"making corpus {name} ...", flush=True)
        CORPORA[name](root / "app")
        done.write_text("")
    return root / "app"


def files_of(root):
    return sorted(p for p in root.rglob("*") if p.is_file())


# ---------------------------------------------------------------- measuring

class WindowsProcessWatch:
    """Follows a Windows program that Wine starts outside the measured command's process tree.

    A 32-bit program under WoW64 is started by the loader through start.exe and the wineserver,
    so GNU time sees only the launcher. This watch polls /proc for the program's own Linux
    process (its command name, in this prefix) and keeps its last CPU times and its peak
    resident size (VmHWM) until it ends."""

    def __init__(self, exe_name, prefix, interval=0.05):
        self.name = exe_name.lower()[:15]          # /proc/<pid>/comm holds 15 characters
        self.prefix = ("WINEPREFIX=" + prefix).encode()
        self.interval = interval
        self.seen = {}                               # pid: (cpu seconds, peak MiB)
        self.done = threading.Event()
        self.before = set(self._candidates())
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _candidates(self):
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/comm") as f:
                    if f.read().strip().lower() != self.name:
                        continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if self.prefix not in f.read().split(b"\0"):
                        continue
            except OSError:
                continue
            yield int(entry)

    def _sample(self, pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
            with open(f"/proc/{pid}/status") as f:
                hwm = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
            self.seen[pid] = (cpu, hwm / 1024)
        except (OSError, StopIteration, IndexError, ValueError):
            pass

    def _run(self):
        while not self.done.is_set():
            for pid in self._candidates():
                if pid not in self.before:
                    self._sample(pid)
            time.sleep(self.interval)

    def stop(self):
        self.done.set()
        self.thread.join()
        if not self.seen:
            return None
        return sum(c for c, _ in self.seen.values()), max(m for _, m in self.seen.values())


def measure(argv, env=None, cwd=None, watch=None, view=None):
    """Runs one command under GNU time, where it sees two processors (`view`, two_cpus unless
    told); returns wall seconds, CPU seconds and peak resident
    MiB of the process (under Wine that process is the Windows program itself; the wineserver
    is not counted). time forks the command from a small process, so the peak is the
    command's own and not inherited from this script. `watch` names a Windows program that
    Wine starts outside that process (a 32-bit one): its CPU and peak are read from /proc."""
    stats = RESULTS / ".time"
    RESULTS.mkdir(parents=True, exist_ok=True)
    timed = ["/usr/bin/time", "-f", "%e %U %S %M", "-o", str(stats)] + (view or two_cpus)(argv)
    # Now and then Wine ends a program before its main, with exit code 1 and nothing said (see
    # scripts/wine-gtest). None of the bench's programs ends so by itself (its own programs
    # print why and return 2; a refused vaultkeep run does it every time): such a run is started
    # again, twice at most, and written to the build tree's retry log, which `make test` counts.
    for attempt in (1, 2, 3):
        watcher = WindowsProcessWatch(watch, env["WINEPREFIX"]) if watch else None
        proc = subprocess.run(timed, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        watched = watcher.stop() if watcher else None
        if proc.returncode != 1 or proc.stderr.strip() or attempt == 3:
            break
        program = next((a for a in argv if str(a).endswith(".exe")), argv[0])
        print(f"  ({Path(str(program)).name} ended with exit code 1 and said nothing, Wine's end before its main:"
              " started again)")
        winebed.note_retry(program, attempt, source="bench", build=BUILD)
    if proc.returncode != 0:
        err = proc.stderr.decode(errors="replace")[-2000:]
        raise RuntimeError(f"{argv[:3]} exited {proc.returncode}: {err}")
    wall, user, system, rss_kib = stats.read_text().split()[-4:]
    if watch and watched is None:
        raise RuntimeError(f"{watch} was never seen running")
    if watched:
        return float(wall), watched[0], watched[1]
    return float(wall), float(user) + float(system), int(rss_kib) / 1024


# ---------------------------------------------------------------- two processors

def _first_two_cpus():
    mine = sorted(os.sched_getaffinity(0))
    return ",".join(str(c) for c in mine[:2])


CPUS = os.environ.get("BENCH_CPUS") or _first_two_cpus()
VIEW = True  # whether contenders run in the mount namespace of two processors (main finds out)


def pinned(argv):
    """The command under taskset to the bench's two processors: Wine still reports them all."""
    return ["taskset", "-c", CPUS] + [str(a) for a in argv]


def two_cpus(argv):
    """The command where it sees two processors, as on a two-core server: in a mount namespace
    of its own in which /sys/devices/system/cpu/online reads "0-1" (what Wine counts), under
    taskset to two processors. The chain execs into the command, so GNU time measures it."""
    if not VIEW:
        return pinned(argv)
    online = CORPUS / "cpu-online"
    if not online.exists():
        online.parent.mkdir(parents=True, exist_ok=True)
        online.write_text("0-1\n")
    script = 'mount --bind "$0" /sys/devices/system/cpu/online && exec taskset -c %s "$@"' % CPUS
    return ["unshare", "-m", "sh", "-c", script, str(online)] + [str(a) for a in argv]


def _thread_count(env, argv):
    out = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise RuntimeError(f"{argv[:4]} exited {out.returncode}: {out.stderr[-500:]}")
    return dict(line.split("=", 1) for line in out.stdout.split())


def check_processors(env):
    """What vaultkeep's writer counts as its processors (bench/threadcount.exe, the same code):
    all this process may use when left alone, two under taskset (while Wine reports the
    machine's), and two in the view of two processors, where Wine reports 2. Sets VIEW: without
    root there is no namespace, and the contenders run under taskset alone. A wrong count ends
    the bench: its rows would not be what they say."""
    global VIEW
    exe = [env["WINE"], BUILD / "bench" / "threadcount.exe"]
    mine = len(os.sched_getaffinity(0))
    alone = _thread_count(env, [str(a) for a in exe])
    under_taskset = _thread_count(env, pinned(exe))
    print(f"processors: {mine} for this process; vaultkeep counts {alone['threads']} "
          f"(Wine reports {alone['system_info']}); under taskset -c {CPUS}: {under_taskset['threads']} "
          f"(Wine reports {under_taskset['system_info']})", flush=True)
    failures = []
    if int(alone["threads"]) != mine:
        failures.append(f"alone: {alone['threads']} threads for {mine} processors")
    two = len(CPUS.split(","))  # 2, unless the bench itself may use only one processor
    if int(under_taskset["threads"]) != two:
        failures.append(f"under taskset -c {CPUS}: {under_taskset['threads']} threads")
    try:
        viewed = _thread_count(env, two_cpus(exe))
    except RuntimeError as e:
        VIEW = False
        print(f"two-processor view: NOT MADE ({str(e).strip()[-200:]}); every contender runs under "
              f"taskset -c {CPUS} alone, where Wine reports {under_taskset['system_info']} processors")
    else:
        print(f"two-processor view (mount namespace, online 0-1, taskset -c {CPUS}): vaultkeep counts "
              f"{viewed['threads']}, Wine reports {viewed['system_info']}", flush=True)
        if int(viewed["threads"]) != two or int(viewed["system_info"]) != 2:
            failures.append(f"in the view: {viewed['threads']} threads, Wine reporting {viewed['system_info']}")
    if failures:
        raise SystemExit("bench: vaultkeep counts the wrong processors: " + "; ".join(failures))


def read_back(path, password=None, entries=None):
    """Reads an archive the bench made back with outside readers: `unzip -t` for a ZIP (with the
    password), `gzip -t` for a .tar.gz; `entries`, when given, is how many a ZIP must hold."""
    path = Path(path)
    if path.name.endswith(".tgz"):
        argv = ["gzip", "-t", str(path)]
    else:
        argv = ["unzip", "-tqq"] + (["-P", password] if password else []) + [str(path)]
    got = subprocess.run(argv, capture_output=True, text=True)
    if got.returncode != 0:
        raise RuntimeError(f"{path.name} does not read back: {' '.join(argv[:2])}: {(got.stdout + got.stderr)[-500:]}")
    if entries is not None:
        import zipfile
        with zipfile.ZipFile(path) as z:
            held = len(z.namelist())
        if held != entries:
            raise RuntimeError(f"{path.name} holds {held} entries, not {entries}")


def repeat(setup, argv_fn, runs=None, **kw):
    """Warm-up and RUNS (or `runs`) measured runs; returns the medians and the last run's output
    path."""
    samples = []
    for i in range((runs or RUNS) + WARMUP):
        out = setup()
        sample = measure(argv_fn(out), **kw)
        if i >= WARMUP:
            samples.append(sample)
    wall, cpu, rss = (statistics.median(s[k] for s in samples) for k in range(3))
    return wall, cpu, rss, out


class Table:
    def __init__(self):
        self.rows = []

    def add(self, group, corpus_name, contender, wall, cpu, rss, input_bytes, files, out_size, ref=None):
        row = {"group": group, "corpus": corpus_name, "contender": contender, "wall_s": round(wall, 3),
               "cpu_s": round(cpu, 3), "MB_per_s": round(input_bytes / MB / wall, 1) if input_bytes else "",
               "files_per_s": round(files / wall) if files else "",
               "output_bytes": out_size, "peak_MiB": round(rss, 1),
               "vs_ref": round(ref / wall, 3) if ref else ""}
        self.rows.append(row)
        print(f"  {contender:<22} {wall:8.2f} s wall {cpu:8.2f} s cpu {row['MB_per_s'] or 0:8.1f} MB/s "
              f"{str(row['files_per_s']):>8} files/s {out_size or 0:>12} B {rss:7.1f} MiB "
              f"{('x%.2f of ref' % row['vs_ref']) if ref else ''}", flush=True)

    def write(self):
        RESULTS.mkdir(parents=True, exist_ok=True)
        with open(RESULTS / "bench.csv", "w", newline="") as f:
            fields = []
            for row in self.rows:
                fields += [k for k in row if k not in fields]
            w = csv.DictWriter(f, fieldnames=fields, restval="")
            w.writeheader()
            w.writerows(self.rows)
        self.chart()
        print(f"\nwritten: {RESULTS / 'bench.csv'}, {RESULTS / 'bench.png'}")

    def chart(self):
        try:
            import matplotlib
            matplotlib.use("Agg")
            import matplotlib.pyplot as plt
        except ImportError:
            print("(no matplotlib: chart skipped)")
            return
        groups = [r for r in self.rows if r["vs_ref"] != ""]
        if not groups:
            return
        labels = [f"{r['corpus']}\n{r['contender']}" for r in groups]
        fig, ax = plt.subplots(figsize=(max(6, len(groups) * 0.9), 4.5))
        ax.bar(range(len(groups)), [r["vs_ref"] for r in groups], color="#4a7ab5")
        ax.axhline(1.0, color="black", linewidth=0.8)
        ax.set_xticks(range(len(groups)), labels, rotation=60, ha="right", fontsize=7)
        ax.set_ylabel("throughput relative to the limit (same run)")
        ax.set_title("vaultkeep and peers: medians of %d runs" % RUNS)
        fig.tight_layout()
        fig.savefig(RESULTS / "bench.png", dpi=110)


# ---------------------------------------------------------------- groups

def start_tray(env):
    """Starts a system tray in the bench's X session; returns the process (None without trayer)."""
    trayer = shutil.which("trayer")
    if not trayer:
        print("tray: none (trayer is not installed): every run pays Wine's wait for a window manager")
        return None
    proc = subprocess.Popen([trayer, "--edge", "top", "--widthtype", "request"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(1)
    print(f"tray: trayer in the X session {env['DISPLAY']} (a desktop has a tray)")
    return proc


def hold_desktop(env):
    """Starts bench/deskhold.exe, which keeps Wine's desktop up until its input is closed;
    returns the process once it holds the desktop. Without it, Wine ends its desktop about a
    second after the last program that used it, and the next GUI program (every vaultkeep row
    that follows a loop, or a pause) waits while it is started again: a cost Windows, whose
    desktop is always there, never charges, which lands on some rows and not on others."""
    proc = subprocess.Popen([env["WINE"], BUILD / "bench" / "deskhold.exe"], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    line = proc.stdout.readline().strip()
    if line != "ready":
        proc.kill()
        raise RuntimeError(f"deskhold.exe did not hold Wine's desktop (exit code {proc.wait()}, said {line!r})")
    print("desktop: Wine's desktop held for the whole run (deskhold.exe), as Windows always has one")
    return proc


def release_desktop(proc):
    proc.stdin.close()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def bench_gui_baseline(table, env, work):
    """The smallest GUI program with a window, a progress bar and a tray icon, both builds: what
    any GUI program costs under this Wine, vaultkeep's peak memory is judged against it. In the
    same rounds, vaultkeep backs up one small file named in a list (the writer alone, no thread
    ahead): its start, its end and its memory beyond the baseline's."""
    exe = BUILD / "bench" / "guibaseline.exe"
    app = work / "one"
    app.mkdir(parents=True, exist_ok=True)
    (app / "note.txt").write_text("".join(f"line {i}: the one file of this backup\r\n" for i in range(100)))
    (app / "list.txt").write_text("note.txt\r\n")
    shutil.copy2(Path(os.environ["TESSEL_VAULTKEEP"]), app / "vaultkeep.exe")
    out = work / "one.zip"

    def none():
        return None

    def fresh():
        out.unlink(missing_ok=True)
        return out

    def backup(program, env=env):
        return lambda o: [env["WINE"], app / program, "/N", "/H", "/FILES=list.txt", "/ZIP=" + winebed.winpath(o)]

    contenders = {
        "gui baseline": (none, lambda _: [env["WINE"], exe, "500"], dict(env=env)),
        "vaultkeep, one file": (fresh, backup("vaultkeep.exe"), dict(env=env, cwd=app)),
    }
    if X86:
        copy = work / "guibase32.exe"     # a name /proc shows whole
        shutil.copy2(BUILD.parent / "i686" / "bench" / "guibaseline.exe", copy)
        shutil.copy2(VAULTKEEP_X86, app / X86_NAME)
        contenders["gui baseline x86" + x86_suffix()] = (none, lambda _: [X86_ENV["WINE"], copy, "500"],
                                                        dict(env=X86_ENV, watch=x86_watch(copy.name)))
        contenders[X86_LABEL + ", one file"] = (fresh, backup(X86_NAME, X86_ENV),
                                                dict(env=X86_ENV, cwd=app, watch=x86_watch(X86_NAME)))
    for label, (wall, cpu, rss, _) in rounds(contenders, RUNS).items():
        table.add("archive", "one file" if "one file" in label else "any", label, wall, cpu, rss, 0, 0,
                  out.stat().st_size if "one file" in label else 0)


LIMIT = "limit (zlib-6 loop)"


def bench_archive(table, env):
    work = CORPUS / "work"
    work.mkdir(parents=True, exist_ok=True)
    vaultkeep = Path(os.environ["TESSEL_VAULTKEEP"])
    print("\ngui baseline (window, progress bar, tray icon) and a backup of one file", flush=True)
    bench_gui_baseline(table, env, work)
    for name in os.environ.get("BENCH_CORPORA", "mixed small large").split():
        app = corpus(name)
        files = files_of(app)
        total = sum(p.stat().st_size for p in files)
        listing = work / f"{name}.lst"
        listing.write_text("".join(winebed.winpath(p) + "\r\n" for p in files))
        print(f"\n{name}: {len(files)} files, {total / MB:.0f} MB", flush=True)
        out = work / f"{name}-out"

        def fresh(suffix):
            def setup():
                p = Path(f"{out}.{suffix}")
                p.unlink(missing_ok=True)
                return p
            return setup

        def placed(label, suffix=".zip", program=None):
            # One program in the folder at a time, so every archive holds the same files.
            x86 = "x86" in label
            program = program or (VAULTKEEP_X86 if x86 else vaultkeep)
            fresh_out = fresh(label.replace(" ", "").replace("/", "").replace(",", "") + suffix)

            def setup():
                (app / "vaultkeep.exe").unlink(missing_ok=True)
                (app / X86_NAME).unlink(missing_ok=True)
                shutil.copy2(program, app / (X86_NAME if x86 else "vaultkeep.exe"))
                return fresh_out()
            return setup

        def backup(*switches, exe="vaultkeep.exe", run_env=env):
            return lambda o: [run_env["WINE"], app / exe, "/N", "/APP", "/H", *switches, "/ZIP=" + winebed.winpath(o)]

        def loop(program):
            return lambda o: [env["WINE"], BUILD / "bench" / program, winebed.winpath(listing), winebed.winpath(o)]

        contenders = {
            # The limit: one thread, the zlib build vaultkeep links.
            LIMIT: (fresh("limit"), loop("zlimitvk.exe"), dict(env=env)),
            # The same loop on Debian's mingw zlib: what of vaultkeep's lead is its zlib build's.
            "zlib-6 loop, Debian's zlib": (fresh("loopdeb"), loop("zlimit.exe"), dict(env=env)),
            "vaultkeep": (placed("vaultkeep"), backup(), dict(env=env, cwd=app)),
            "vaultkeep /ZIPPW": (placed("vaultkeep /ZIPPW"), backup("/ZIPPW=bench"), dict(env=env, cwd=app)),
            # The archive read back before it takes its place: the cost of the check.
            "vaultkeep /VERIFY": (placed("vaultkeep /VERIFY"), backup("/VERIFY"), dict(env=env, cwd=app)),
            # The fastest level, the whole program: what a site with a short window gets.
            "vaultkeep /LEVEL=1": (placed("vaultkeep /LEVEL=1"), backup("/LEVEL=1"), dict(env=env, cwd=app)),
        }
        if X86:
            contenders[X86_LABEL] = (placed(X86_LABEL), backup(exe=X86_NAME, run_env=X86_ENV),
                                     dict(env=X86_ENV, cwd=app, watch=x86_watch(X86_NAME)))
        if os.cpu_count() > 2:
            # Two of many processors by the affinity alone: Wine reports them all.
            contenders["vaultkeep under taskset"] = (placed("vaultkeep under taskset"), backup(),
                                                     dict(env=env, cwd=app, view=pinned))
        if BEFORE:
            contenders["vaultkeep before"] = (placed("vaultkeep before", program=BEFORE), backup(),
                                              dict(env=env, cwd=app))
            if os.cpu_count() > 2:
                contenders["vaultkeep before, under taskset"] = (
                    placed("vaultkeep before under taskset", program=BEFORE), backup(),
                    dict(env=env, cwd=app, view=pinned))
        native = dict(cwd=app)
        if shutil.which("pigz"):
            contenders["pigz -6 -p 2 (tar)"] = (placed("pigz", ".tgz"), lambda o: [
                "sh", "-c", 'tar cf - . | pigz -6 -p 2 > "$0"', o], native)
        else:
            print("  (pigz is not installed: no pigz row; bench/run installs it)")
        contenders["7z -mx=5 -mmt=2"] = (placed("7z -mx=5 -mmt=2"), lambda o: [
            "7z", "a", "-bd", "-tzip", "-mx=5", "-mmt=2", o, "."], native)
        if name != "large":
            contenders["zip -6"] = (placed("zip -6"), lambda o: ["zip", "-q", "-6", "-r", o, "."], native)
            contenders["python zipfile -6"] = (placed("python zipfile -6"), lambda o: [
                "/usr/bin/python3", "-c",
                "import zipfile,os,sys\n"
                "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED,compresslevel=6) as z:\n"
                " for d,_,fs in os.walk('.'):\n"
                "  for f in fs: z.write(os.path.join(d,f))", o], native)
        medians = rounds(contenders, RUNS)
        ref = medians[LIMIT][0]
        for label, (wall, cpu, rss, o) in medians.items():
            if "loop" not in label:
                # vaultkeep's archives hold every file of the folder and the program itself.
                read_back(o, "bench" if "/ZIPPW" in label else None,
                          len(files) + 1 if label.startswith("vaultkeep") else None)
            table.add("archive", name, label, wall, cpu, rss, total, len(files), o.stat().st_size,
                      None if label == LIMIT else ref)
        (app / "vaultkeep.exe").unlink(missing_ok=True)
        (app / X86_NAME).unlink(missing_ok=True)


LEVELS = (0, 1, 3, 6, 9)


def bench_levels(table, env):
    """The writer alone (bench/zipwrite.exe: vaultkeep's archive half, threads ahead as a backup
    has them) at several compression levels on the mixed corpus, beside the limit: what a site
    with a short window gains in time and pays in size. "vs limit" as in the archive group; the
    speed of each level against level 6 of the same rounds is printed after."""
    work = CORPUS / "work"
    work.mkdir(parents=True, exist_ok=True)
    app = corpus("mixed")
    files = files_of(app)
    total = sum(p.stat().st_size for p in files)
    listing = work / "levels.lst"
    listing.write_text("".join(winebed.winpath(p) + "\r\n" for p in files))
    print(f"\nlevels: the writer alone on the mixed corpus, {len(files)} files, {total / MB:.0f} MB", flush=True)

    def fresh(name):
        def setup():
            p = work / name
            p.unlink(missing_ok=True)
            return p
        return setup

    contenders = {LIMIT: (fresh("levels-limit.out"), lambda o: [
        env["WINE"], BUILD / "bench" / "zlimitvk.exe", winebed.winpath(listing), winebed.winpath(o)], dict(env=env))}
    for level in LEVELS:
        contenders[f"writer level {level}"] = (fresh(f"levels-{level}.zip"), lambda o, level=level: [
            env["WINE"], BUILD / "bench" / "zipwrite.exe", winebed.winpath(listing), winebed.winpath(app),
            winebed.winpath(o), str(level)], dict(env=env))
    medians = rounds(contenders, RUNS)
    ref = medians[LIMIT][0]
    for label, (wall, cpu, rss, o) in medians.items():
        if label != LIMIT:
            read_back(o, entries=len(files))
        table.add("levels", "mixed", label, wall, cpu, rss, total, len(files), o.stat().st_size,
                  None if label == LIMIT else ref)
    default = medians["writer level 6"]
    for level in LEVELS:
        wall, _, _, o = medians[f"writer level {level}"]
        print(f"  level {level}: x{default[0] / wall:.2f} the speed of level 6, "
              f"{o.stat().st_size / default[3].stat().st_size:.3f} of its size", flush=True)


def bench_upload(table, env):
    work = CORPUS / "upload"
    app = work / "app"
    app.mkdir(parents=True, exist_ok=True)
    payload = app / "payload.bin"
    size = int(200 * MB * SCALE)
    if not payload.exists() or payload.stat().st_size != size:
        payload.write_bytes(random.Random(4).randbytes(size))
    shutil.copy2(Path(os.environ["TESSEL_VAULTKEEP"]), app / "vaultkeep.exe")
    if X86:
        shutil.copy2(VAULTKEEP_X86, app / X86_NAME)
    (app / "list.txt").write_text("payload.bin\r\n")
    archive = work / "upload.zip"
    # The server keeps what it receives in memory where it can: its disk writes would otherwise
    # vary the upload times more than the clients differ.
    shm = Path("/dev/shm")
    home = (shm if shm.is_dir() and os.access(shm, os.W_OK) else work) / f"vaultkeep-bench-ftp-{os.getpid()}"
    switches = ["/N", "/H", "/FILES=list.txt", "/ZIP=" + winebed.winpath(archive)]
    ftp = ["/FTP=127.0.0.5", "/UN=backup", "/PW=s3cret", "/DIR=b"]
    print(f"\nupload: {size / MB:.0f} MB archive to an FTP server on 127.0.0.5", flush=True)

    def keep():
        shutil.rmtree(home, ignore_errors=True)
        home.mkdir(parents=True)
        return archive

    def clean():
        archive.unlink(missing_ok=True)
        return keep()

    with FtpServer("127.0.0.5", home) as server:
        only_zip = {}
        contenders = {}
        builds = [("vaultkeep", "vaultkeep.exe", None, env)]
        if X86:
            builds.append((X86_LABEL, X86_NAME, x86_watch(X86_NAME), X86_ENV))
        for label, exe, watch, run_env in builds:
            base = [run_env["WINE"], app / exe] + switches
            only_zip[label] = repeat(clean, lambda o, base=base: base, runs=UPLOAD_RUNS, env=run_env, cwd=app,
                                     watch=watch)
            contenders[label] = (clean, lambda o, base=base: base + ftp, dict(env=run_env, cwd=app, watch=watch))
        clean()
        measure([env["WINE"], app / "vaultkeep.exe"] + switches, env=env, cwd=app)
        archive_size = archive.stat().st_size
        # The loop and curl send the archive the vaultkeep run before them made (of the same size).
        contenders["limit"] = (keep, lambda o: [env["WINE"], BUILD / "bench" / "ftplimit.exe", "127.0.0.5", "backup",
                                                "s3cret", winebed.winpath(o), "upload.zip"], dict(env=env))
        contenders["curl"] = (keep, lambda o: ["curl", "-s", "-P", "-", "-T", o,
                                               "ftp://backup:s3cret@127.0.0.5/curl.zip"], {})
        medians = upload_rounds(server, contenders)
        limit = medians["limit"]
        table.add("upload", "200MB", "limit (WinInet loop)", limit[3], limit[1], limit[2], archive_size, 0,
                  archive_size)
        for label, _, _, _ in builds:
            with_ftp = medians[label]
            table.add("upload", "200MB", f"{label} upload half", with_ftp[3], max(with_ftp[1] - only_zip[label][1], 0),
                      with_ftp[2], archive_size, 0, archive_size, limit[3])
        curl = medians["curl"]
        table.add("upload", "200MB", "curl -T (active)", curl[3], curl[1], curl[2], archive_size, 0, archive_size,
                  limit[3])
    shutil.rmtree(home, ignore_errors=True)


def _lock_value(ini):
    """PreventExecution of the INI's [Launcher] section; None while it cannot be read."""
    try:
        text = ini.read_text(errors="replace")
    except OSError:
        return None
    section = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line.lower()
        elif section == "[launcher]" and line.lower().startswith("preventexecution="):
            return line.split("=", 1)[1].strip()
    return None


def downtime_run(argv, ini, archive, env, cwd):
    """One run, its INI and its ZIP path read every 5 ms: the seconds from its start until the
    launch lock says "0" again (after it said "1"), until the archive is in place at the ZIP path
    (the archive phase, as long as the run's exit for a run without an upload), the run's wall
    seconds, and the first as a share of the second. The share is taken run by run: this
    machine's speed drifts more between runs than the upload's place in the run changes it."""
    ini.write_text("[Launcher]\r\nPreventExecution=0\r\n")
    start = time.monotonic()
    proc = subprocess.Popen(two_cpus(argv), env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    locked = False
    lifted = archived = None
    while proc.poll() is None:
        value = _lock_value(ini)
        now = time.monotonic() - start
        if archived is None and archive.exists():
            archived = now
        if value == "1":
            locked = True
        elif value == "0" and locked and lifted is None:
            lifted = now
        time.sleep(0.005)
    wall = time.monotonic() - start
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[:3]} exited {proc.returncode}")
    # Lifted, or put in place, by the run's last steps between two looks.
    lifted = wall if lifted is None else lifted
    archived = wall if archived is None else archived
    return lifted, archived, wall, lifted / archived


def bench_downtime(table, env):
    """How long the application stays locked out: from a run's start until the INI's lock says
    "0", for a backup of about 100 MB (one file of noise, so the archive is as large) uploaded to
    an FTP server that takes 5 MB/s, as a slow link does; with and without /UNLOCK=EARLY, and the
    same backup without an upload. Each against its own archive phase: from the run's start
    until the archive is in place at the ZIP path."""
    work = CORPUS / "downtime"
    app = work / "app"
    app.mkdir(parents=True, exist_ok=True)
    payload = app / "payload.bin"
    size = int(100 * MB * SCALE)
    if not payload.exists() or payload.stat().st_size != size:
        payload.write_bytes(random.Random(5).randbytes(size))
    shutil.copy2(Path(os.environ["TESSEL_VAULTKEEP"]), app / "vaultkeep.exe")
    (app / "list.txt").write_text("payload.bin\r\n")
    ini = app / "app.ini"
    archive = work / "downtime.zip"
    home = work / f"ftp-{os.getpid()}"
    rate = 5 * MB
    address = "127.0.0.50"
    base = [env["WINE"], app / "vaultkeep.exe", "/N", "/H", "/INI=app.ini", "/FILES=list.txt",
            "/ZIP=" + winebed.winpath(archive)]
    ftp = ["/FTP=" + address, "/UN=backup", "/PW=s3cret", "/DIR=b"]
    print(f"\ndowntime: {size / MB:.0f} MB archive, FTP server on {address} taking {rate / MB:.0f} MB/s",
          flush=True)

    def clean():
        archive.unlink(missing_ok=True)
        shutil.rmtree(home, ignore_errors=True)
        home.mkdir(parents=True)
        return archive

    def run(argv):
        return downtime_run(argv, ini, archive, env, app)

    with FtpServer(address, home, read_limit=rate):
        contenders = {
            "no upload": (clean, lambda o: base, {}),
            "upload": (clean, lambda o: base + ftp, {}),
            "upload /UNLOCK=EARLY": (clean, lambda o: base + ftp + ["/UNLOCK=EARLY"], {}),
        }
        medians = rounds(contenders, RUNS, run)
    shutil.rmtree(home, ignore_errors=True)
    for label, (lifted, archived, wall, share, _) in medians.items():
        table.rows.append({"group": "downtime", "corpus": f"{size / MB:.0f}MB, {rate / MB:.0f} MB/s FTP",
                           "contender": label, "wall_s": round(wall, 3), "cpu_s": "", "MB_per_s": "",
                           "files_per_s": "", "output_bytes": archive_size(archive), "peak_MiB": "",
                           "vs_ref": "", "downtime_s": round(lifted, 3), "archive_phase_s": round(archived, 3),
                           "downtime_vs_archive_phase": round(share, 3)})
        print(f"  {label:<22} locked {lifted:7.2f} s, archive phase {archived:7.2f} s: "
              f"x{share:.2f} (median of the runs' own), run {wall:7.2f} s", flush=True)


def archive_size(path):
    try:
        return path.stat().st_size
    except OSError:
        return ""


def bench_ftps(table, env):
    """The upload over TLS (/FTPS) against the plain one, both passive, into one server that
    offers both (pyftpdlib with its TLS handlers), in the same rounds."""
    import hashlib
    import ssl
    work = CORPUS / "ftps"
    app = work / "app"
    app.mkdir(parents=True, exist_ok=True)
    payload = app / "payload.bin"
    size = int(100 * MB * SCALE)
    if not payload.exists() or payload.stat().st_size != size:
        payload.write_bytes(random.Random(6).randbytes(size))
    shutil.copy2(Path(os.environ["TESSEL_VAULTKEEP"]), app / "vaultkeep.exe")
    (app / "list.txt").write_text("payload.bin\r\n")
    (app / "ftp.pw").write_text("s3cret\r\n")
    cert, key = work / "cert.pem", work / "key.pem"
    if not cert.exists():
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                        str(cert), "-days", "3650", "-subj", "/CN=127.0.0.6"], check=True, capture_output=True)
    pin = hashlib.sha256(ssl.PEM_cert_to_DER_cert(cert.read_text())).hexdigest()
    archive = work / "upload.zip"
    shm = Path("/dev/shm")
    home = (shm if shm.is_dir() and os.access(shm, os.W_OK) else work) / f"vaultkeep-bench-ftps-{os.getpid()}"
    switches = ["/N", "/H", "/FILES=list.txt", "/ZIP=" + winebed.winpath(archive)]
    ftp = ["/FTP=127.0.0.6", "/UN=backup", "/PW=@ftp.pw", "/DIR=b", "/PASV"]
    print(f"\nftps: {size / MB:.0f} MB archive to an FTP server on 127.0.0.6, plain and over TLS", flush=True)

    def keep():
        shutil.rmtree(home, ignore_errors=True)
        home.mkdir(parents=True)
        return archive

    def clean():
        archive.unlink(missing_ok=True)
        return keep()

    with FtpServer("127.0.0.6", home, tls=(cert, key)) as server:
        base = [env["WINE"], app / "vaultkeep.exe"] + switches
        only_zip = repeat(clean, lambda o: base, runs=UPLOAD_RUNS, env=env, cwd=app)
        contenders = {
            "plain": (clean, lambda o: base + ftp, dict(env=env, cwd=app)),
            "ftps": (clean, lambda o: base + ftp + ["/FTPS", f"/FTPSPIN={pin}"], dict(env=env, cwd=app)),
        }
        clean()
        measure(base, env=env, cwd=app)
        archive_size = archive.stat().st_size
        # curl sends the archive the vaultkeep run before it made, to the same server and
        # directory, passive. (curl over TLS does not get through this server: pyftpdlib's TLS
        # handlers reset its data connections' handshake, and answer its EPSV with a 200.)
        url = "ftp://backup:s3cret@127.0.0.6/b/curl.zip"
        contenders["curl plain"] = (keep, lambda o: ["curl", "-s", "--ftp-pasv", "--ftp-create-dirs", "-T", o, url],
                                    {})
        medians = upload_rounds(server, contenders)
        plain, tls = medians["plain"], medians["ftps"]
        table.add("ftps", "100MB", "vaultkeep upload half (passive)", plain[3], max(plain[1] - only_zip[1], 0),
                  plain[2], archive_size, 0, archive_size)
        table.add("ftps", "100MB", "vaultkeep /FTPS upload half", tls[3], max(tls[1] - only_zip[1], 0), tls[2],
                  archive_size, 0, archive_size, plain[3])
        for label in ("curl plain",):
            c = medians[label]
            table.add("ftps", "100MB", f"{label} -T (passive)", c[3], c[1], c[2], archive_size, 0, archive_size,
                      plain[3])
    shutil.rmtree(home, ignore_errors=True)


def rounds(contenders, runs, run=None):
    """Runs every contender once a round, in turn: a warm-up round and `runs` measured ones, so
    that the runs a ratio compares were made side by side, not minutes apart (these machines'
    speed drifts by a quarter within minutes, for every program alike). `contenders` maps a
    label to (setup, argv_fn, measure's keywords); `run(argv, **kw)` measures one run (measure
    by default). Returns, per label, the medians of what `run` gives and the last run's output
    path."""
    run = run or measure
    samples = {label: [] for label in contenders}
    outs = {}
    for round_ in range(runs + WARMUP):
        for label, (setup, argv_fn, kw) in contenders.items():
            out = setup()
            sample = run(argv_fn(out), **kw)
            if round_ >= WARMUP:
                samples[label].append(sample)
                outs[label] = out
    return {label: tuple(statistics.median(s[k] for s in got) for k in range(len(got[0]))) + (outs[label],)
            for label, got in samples.items()}


def upload_rounds(server, contenders):
    """The upload contenders in rounds (see rounds), UPLOAD_RUNS of them. Returns, per label,
    the medians of wall, CPU and peak, and of the upload time as the server saw it: from the
    first command of a run (USER) to its last (the rename, or QUIT). A whole run's wall time
    would hold the program's start and, for vaultkeep, the making of the archive, which varies
    more from run to run than the upload takes."""
    def run(argv, **kw):
        mark = len(server.events())
        sample = measure(argv, **kw)
        times = [e["t"] for e in server.events()[mark:]]
        if not times:
            raise RuntimeError(f"{argv[:2]}: an upload run reached the FTP server with no command")
        return sample + (times[-1] - times[0],)
    return rounds(contenders, UPLOAD_RUNS, run)


def _exechost(env, *args):
    """One exechost run: its fields as numbers."""
    out = subprocess.run(two_cpus([env["WINE"], BUILD / "bench" / "exechost.exe", *args]), env=env, capture_output=True,
                         text=True, timeout=600)
    return {k: float(v) for k, v in (kv.split("=") for kv in out.stdout.split())}


def _median_runs(env, *args):
    samples = [_exechost(env, *args) for _ in range(RUNS + WARMUP)][WARMUP:]
    med = {k: statistics.median(s[k] for s in samples) for k in samples[0]}
    med["worst_ms"] = max(s["worst_ms"] for s in samples)
    med["in_order"] = min(s["in_order"] for s in samples)
    med["answer_worst_ms"] = max(s["answer_worst_ms"] for s in samples)
    return med


def _exec_row(table, corpus, contender, med, ref_ms=None):
    table.rows.append({"group": "exec", "corpus": corpus, "contender": contender,
                       "wall_s": round(med["wall_ms"] / 1000, 3), "cpu_s": round(med["cpu_ms"] / 1000, 3),
                       "MB_per_s": "", "files_per_s": "", "output_bytes": "", "peak_MiB": "",
                       "vs_ref": round(ref_ms / med["wall_ms"], 3) if ref_ms else "",
                       "median_delay_ms": med["median_ms"], "worst_delay_ms": med["worst_ms"],
                       "lines": med["lines"]})
    ratio = f", x{ref_ms / med['wall_ms']:.2f} of the child alone" if ref_ms else ""
    print(f"  {contender:<28} lines {med['lines']:.0f}, delay median {med['median_ms']:.1f} ms, "
          f"worst {med['worst_ms']:.1f} ms, wall {med['wall_ms']:.0f} ms, script thread CPU "
          f"{med['cpu_ms']:.1f} ms, in order: {'yes' if med['in_order'] else 'NO'}{ratio}", flush=True)


def bench_exec(table, env):
    """exec in an installer played as NSIS runs one (the script on its own thread, the list on the
    window thread), for the single-byte and the UTF-16 build: a child writing a line every 10 ms
    for 2 s (delay from writing to the line's insertion into the detail list), and a child that
    writes 10,020 lines as fast as it can, against the same child read by a bare pipe loop."""
    plugins = {
        "vexsetup exec": Path(os.environ.get("TESSEL_VEXSETUP", BUILD / "plugin" / "vexsetup" / "vexsetup.dll")),
        "vexsetup exec (unicode)": Path(os.environ.get(
            "TESSEL_VEXSETUP_WIDE", BUILD / "plugin" / "vexsetup_wide" / "vexsetup.dll")),
    }
    ticker = winebed.winpath(BUILD / "bench" / "ticker.exe")
    ticks, burst_lines, large_lines = (int(n * LINES) for n in (200, 10020, 100000))
    print(f"\nexec: a child writing a line every 10 ms for {ticks / 100:g} s", flush=True)
    for name, dll in plugins.items():
        _exec_row(table, f"{ticks} lines / {ticks / 100:g} s", name,
                  _median_runs(env, winebed.winpath(dll), f"{ticker} {ticks} 10"))
    print(f"\nexec: a child writing {burst_lines:,} lines at once", flush=True)
    burst = f"{ticker} {burst_lines} 0"
    limit = _median_runs(env, "--limit", burst)
    _exec_row(table, f"{burst_lines} lines", "child alone (pipe loop)", limit)
    for name, dll in plugins.items():
        _exec_row(table, f"{burst_lines} lines", name, _median_runs(env, winebed.winpath(dll), burst),
                  limit["wall_ms"])
    # The window while a large read goes into the list: it is inserted in slices, and the
    # window answers a message between two.
    print(f"\nexec: a child writing {large_lines:,} lines at once; the window's answer to a message meanwhile",
          flush=True)
    large = f"{ticker} {large_lines} 0"
    for name, dll in plugins.items():
        med = _median_runs(env, winebed.winpath(dll), large)
        _exec_row(table, f"{large_lines} lines", name, med)
        print(f"  {name:<28} window answered a message in {med['answer_median_ms']:.1f} ms (median), "
              f"{med['answer_worst_ms']:.1f} ms at worst", flush=True)


GROUPS = {"archive": bench_archive, "levels": bench_levels, "upload": bench_upload, "ftps": bench_ftps, "exec": bench_exec,
          "downtime": bench_downtime}


def x86_runs():
    """Whether the shipped 32-bit builds can run here (scripts/x86-check). On a machine that
    cannot run 32-bit code at all, their rows are left out and the run says so; any other reason
    they do not run ends the run."""
    rc = subprocess.run([ROOT / "scripts" / "x86-check", BUILD.parent / "i686"],
                        stdout=subprocess.DEVNULL).returncode
    if rc == 2:
        print("x86: NOT MEASURED: this machine cannot run 32-bit code, so the table has no x86 rows")
        return False
    if rc:
        raise SystemExit("bench: the 32-bit builds do not run under Wine here (see above)")
    return True


def x86_suffix():
    return "" if X86_WATCH else " (emulated)"


def x86_watch(name):
    return name if X86_WATCH else None


def main(argv):
    global X86, X86_ENV, X86_WATCH, X86_LABEL
    wanted = [a for a in argv if a != "--tiny"] or list(GROUPS)
    unknown = [g for g in wanted if g not in GROUPS]
    if unknown:
        raise SystemExit(f"bench: no group {', '.join(unknown)} (groups: {', '.join(GROUPS)})")
    X86 = x86_runs()
    env = winebed.wine_env()
    X86_ENV = env
    if X86 and winebed.X86_MODE == "emulated":
        X86_ENV = winebed.wine_env(x86=True)
        X86_WATCH = False
        X86_LABEL = "vaultkeep x86" + x86_suffix()
    table = Table()
    print(f"runs per contender: {WARMUP} warm-up + {RUNS}; corpus scale {SCALE:g}"
          + ("; tiny: that every group runs to its end, no figure judged" if TINY else ""))
    check_processors(env)
    tray = start_tray(env)
    desktop = None
    try:
        desktop = hold_desktop(env)
        if X86_ENV is not env:
            print(f"desktop: not held for {X86_LABEL}, which runs in a Wine of its own")
        for name in wanted:
            GROUPS[name](table, env)
    finally:
        if desktop:
            release_desktop(desktop)
        if tray:
            tray.terminate()
            tray.wait()
    table.write()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
