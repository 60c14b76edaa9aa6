"""The progress bar while the archive is written, read off the window by another program as a
person sees it: it follows the bytes written (a large file among many small ones takes the
share of the bar that its bytes are of the work), moves within the large file, and the phase
ends with the texts it always showed."""
import json
import random
import shutil
import subprocess
import zipfile

import pytest

from support import winebed
from support.appbed import UIDRIVER, bed_fixtures, read_lock, wait_exit

suite_bed, bed = bed_fixtures("progress")

HIGH = 10000    # the bar's range (archiveprogress.h)
FILE_COST = 16 * 1024   # the work of a file beside its bytes, as bytes (archiveprogress.h)
BIG = 24 << 20  # incompressible: every chunk of it is several pieces of the writer's
SMALL = 4096
# The writer sleeps this long for every 256 KiB it writes (96 chunks: about 4 s for the big
# file), and this long as each file begins, so that the small files are seen too.
SLOW_MS = 40
SLOW_FILE_MS = 25
SLOW_VERIFY_MS = 40  # for each MiB read back: the watcher sees the read-back's bar move


def watch(bed):
    """Starts the driver that prints the window's status line and bar whenever they change."""
    proc = winebed.start(bed.env, UIDRIVER, "watch", 60000, stdout=subprocess.PIPE, text=True)
    bed.started.append(proc)
    return proc


def states(watcher):
    out, _ = watcher.communicate(timeout=120)
    return [json.loads(line) for line in out.splitlines() if line.strip()]


@pytest.mark.parametrize("verify", [False, True], ids=["archive", "verify"])
def test_the_bar_follows_the_bytes_and_the_phase_ends_as_before(bed, verify):
    # 50 small files, the big one, 50 small files: by count the big file would start at half the
    # bar; by the work it starts near its beginning and ends near its end.
    names = [f"s{n:03}.txt" for n in range(50)] + ["big.bin"] + [f"t{n:03}.txt" for n in range(50)]
    rng = random.Random(29)
    files = {n: rng.randbytes(SMALL) for n in names if n != "big.bin"}
    files["big.bin"] = rng.randbytes(BIG)
    app = bed.app_dir("progress-" + ("verify" if verify else "archive"), {"list.txt": "\r\n".join(names) + "\r\n"})
    for n, data in files.items():
        (app / n).write_bytes(data)
    env = dict(bed.env, FAULT_SLOW_DATA_MS=str(SLOW_MS), FAULT_SLOW_FILE_MS=str(SLOW_FILE_MS))
    if verify:
        env["FAULT_FLIP_ARCHIVE_BYTE"] = str(BIG // 2)  # in the big file's data
        env["FAULT_SLOW_VERIFY_MS"] = str(SLOW_VERIFY_MS)
    shutil.copy(winebed.VAULTKEEP_FAULTS, app / "vaultkeep.exe")
    args = ["/N", "/FILES=list.txt", "/ZIP=out.zip", "/INI=app.ini"] + (["/VERIFY"] if verify else [])
    watcher = watch(bed)
    proc = winebed.start(env, app / "vaultkeep.exe", *args, cwd=app,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bed.started.append(proc)
    seen = states(watcher)
    assert seen, "the driver saw no window"

    sizes = [len(files[n]) for n in names]
    total_bytes = sum(sizes)
    before = [sum(sizes[:i]) for i in range(len(names) + 1)]   # bytes of the files before each
    work = [sum(size + FILE_COST for size in sizes[:i]) for i in range(len(names) + 1)]
    shown = [s for s in seen if "status" in s and s["bar"] is not None]
    archive = [s for s in shown if s["status"] != "" and s["status"] != "Verifying the archive"]
    verifying = [s for s in shown if s["status"] == "Verifying the archive"]
    # The files come in list order; the bar never goes back; each file's status shows the bar
    # between the work before it and the work before the next.
    order = []
    for s in archive:
        low, high, pos = s["bar"]
        assert (low, high) == (0, HIGH), s
        index = next(i for i, n in enumerate(names) if s["status"].endswith("\\" + n))
        assert work[index] * HIGH // work[-1] - 1 <= pos <= work[index + 1] * HIGH // work[-1] + 1, s
        if not order or order[-1] != index:
            order.append(index)
    assert order == sorted(order), order
    positions = [s["bar"][2] for s in archive]
    assert positions == sorted(positions), positions

    # The bar against the bytes written: a small file before the big one, the big file itself
    # (from its first bytes to its last) and a small file after it, each within 10 points.
    def points(s):
        return 100 * s["bar"][2] / HIGH

    big = names.index("big.bin")
    early = [s for s in archive if names.index(s["status"].rsplit("\\", 1)[1]) < big]
    late = [s for s in archive if names.index(s["status"].rsplit("\\", 1)[1]) > big]
    inside = [s for s in archive if s["status"].endswith("\\big.bin")]
    assert early and inside and (late or verify), [s["status"] for s in archive]
    for s in early + late:
        index = names.index(s["status"].rsplit("\\", 1)[1])
        assert abs(points(s) - 100 * before[index] / total_bytes) <= 10, (s, before[index])
    low_bytes, high_bytes = 100 * before[big] / total_bytes, 100 * before[big + 1] / total_bytes
    for s in inside:
        assert low_bytes - 10 <= points(s) <= high_bytes + 10, s
    # Within the big file the bar stood at several places, from near its start to near its end.
    assert len({s["bar"][2] for s in inside}) >= 3, inside
    assert min(points(s) for s in inside) < 30 and max(points(s) for s in inside) > 70, inside

    if verify:
        # The read-back moves the bar again from its start as it reads the archive (the big
        # file's CRC-32, checked at its end, fails), and the run stops in its error box.
        assert seen[-1] == {"box": True}, seen
        assert verifying and shown[-1] == verifying[-1], seen
        bars = [s["bar"][2] for s in verifying]
        assert bars == sorted(bars) and bars[0] < HIGH // 2 and len(set(bars)) >= 3, bars
        assert "The archive failed its check: entry big.bin: " in bed.box(press="OK")["text"]
        assert wait_exit(proc, timeout=120) == 2
        assert not (app / "out.zip").exists()
    else:
        assert wait_exit(proc, timeout=120) == 0
        with zipfile.ZipFile(app / "out.zip") as z:
            for n, data in files.items():
                assert z.read(n) == data, n
    assert read_lock(app / "app.ini") == "0"
