"""Memory per listed file: the peak working set of a backup of a tree of many tiny files, less
that of a backup of one such file, per file.

    bench/listmemory.py [vaultkeep.exe ...]

Trees of 20,000 and 100,000 files of 1 to 64 bytes in folders of 500 (`bench/corpus/many-N`,
made once), each backed up whole (/APP) in the view of two processors; the peak is the Windows
process's own (GNU time's maximum resident set). Tiny files keep what is held of compressed
data ahead of the writer small beside what is kept per listed file.
"""
import os
import random
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402
from bench import winebed  # noqa: E402

COUNTS = (1, 20000, 100000)


def tree(count):
    root = bench.CORPUS / f"many-{count}"
    done = root / ".made"
    if not done.exists():
        shutil.rmtree(root, ignore_errors=True)
        print(f"making {count} files ...", flush=True)
        rng = random.Random(count)
        for i in range(count):
            folder = root / "app" / f"folder{i // 500:04d}"
            folder.mkdir(parents=True, exist_ok=True)
            (folder / f"record{i:06d}.dat").write_bytes(rng.randbytes(rng.randint(1, 64)))
        done.write_text("")
    return root / "app"


def peak(env, exe, count):
    app = tree(count)
    shutil.copy2(exe, app / "vaultkeep.exe")
    out = bench.CORPUS / "work" / "listmemory.zip"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.unlink(missing_ok=True)
    try:
        wall, cpu, rss = bench.measure([env["WINE"], app / "vaultkeep.exe", "/N", "/APP", "/H",
                                        "/ZIP=" + winebed.winpath(out)], env=env, cwd=app)
    finally:
        (app / "vaultkeep.exe").unlink(missing_ok=True)
        out.unlink(missing_ok=True)
    return rss, wall


def main(argv):
    exes = [Path(a) for a in argv] or [Path(os.environ["TESSEL_VAULTKEEP"])]
    env = winebed.wine_env()
    for exe in exes:
        peaks = {n: peak(env, exe, n) for n in COUNTS}
        base = peaks[1][0]
        print(f"{exe}: one file {base:.1f} MiB")
        for n in COUNTS[1:]:
            rss, wall = peaks[n]
            print(f"  {n:6d} files: peak {rss:.1f} MiB, {(rss - base) * bench.MiB / n:.0f} bytes a file"
                  f" beyond one file ({wall:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
