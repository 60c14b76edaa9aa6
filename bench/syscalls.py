"""System calls per small file of a backup, counted with `strace -f -c` under Wine.

    bench/syscalls.py [vaultkeep.exe] [files]
    bench/syscalls.py --loop [files]     the same for the zlib-6 loop (bench/zlimit.cpp, own zlib)

Backs up `files` (default 1000) files of the small corpus named in a list (/FILES) and then one
of them, each under `strace -f -c` in the view of two processors, the prefix's wineserver
started beforehand (so its own calls are not counted), and prints per system call the count
per file: (calls of the run of many files - calls of the run of one) / (files - 1). Counts are
what a shared machine measures steadily where times are noisy.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
os.environ.setdefault("BENCH_SCALE", "1")
import bench  # noqa: E402
from bench import winebed  # noqa: E402


def counts(strace_out):
    table = {}
    for line in Path(strace_out).read_text().splitlines():
        parts = line.split()
        # "% time seconds usecs/call calls [errors] syscall"
        if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
            table[parts[-1]] = int(parts[3])
    return table


def traced(env, app, exe, listing, out):
    if exe.name.startswith("zlimit"):
        command = [env["WINE"], exe, winebed.winpath(listing), winebed.winpath(out)]
    else:
        command = [env["WINE"], app / exe.name, "/N", "/H", "/FILES=" + listing.name, "/ZIP=" + winebed.winpath(out)]
    with tempfile.NamedTemporaryFile(suffix=".strace") as log:
        argv = ["strace", "-f", "-c", "-o", log.name] + bench.two_cpus(command)
        subprocess.run(argv, env=env, cwd=app, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return counts(log.name)


def main(argv):
    loop = bool(argv) and argv[0] == "--loop"
    if loop:
        argv = argv[1:]
        exe = bench.BUILD / "bench" / "zlimitvk.exe"
    else:
        exe = Path(argv.pop(0)) if argv else Path(os.environ["TESSEL_VAULTKEEP"])
    many = int(argv[0]) if argv else 1000
    app = bench.corpus("small")
    files = bench.files_of(app)[:many]
    env = winebed.wine_env()
    subprocess.run([env["WINE"], "cmd", "/c", "exit"], env=env, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The prefix's server stays for the runs: its start and its calls are not theirs.
    subprocess.run([env.get("WINESERVER", "wineserver"), "-p60"], env=env, check=False)
    try:
        if not loop:
            shutil.copy2(exe, app / exe.name)
        out = bench.CORPUS / "work" / "syscalls.zip"
        out.parent.mkdir(parents=True, exist_ok=True)
        runs = {}
        for n in (many, 1):
            listing = app / "syscalls.lst"
            # The loop reads full paths, vaultkeep's list lines are relative to its directory.
            listing.write_text("".join((winebed.winpath(p) if loop else str(p.relative_to(app)).replace("/", "\\"))
                                       + "\r\n" for p in files[:n]))
            out.unlink(missing_ok=True)
            runs[n] = traced(env, app, exe, listing, out)
            listing.unlink()
        out.unlink(missing_ok=True)
    finally:
        if not loop:
            (app / exe.name).unlink(missing_ok=True)
    per_file = {name: (runs[many].get(name, 0) - runs[1].get(name, 0)) / (many - 1)
                for name in set(runs[many]) | set(runs[1])}
    total = sum(per_file.values())
    print(f"{exe}: {many} small files, system calls per file: {total:.1f}")
    for name, value in sorted(per_file.items(), key=lambda kv: -kv[1]):
        if abs(value) >= 0.05:
            print(f"  {name:20s} {value:6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
