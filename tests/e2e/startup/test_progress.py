"""The progress bar while the archive is written, read off the window by another program as a
person sees it: it moves within a large file between the positions where that file and the
next begin, and the phase ends with the texts it always showed."""
import json
import random
import subprocess
import zipfile

import pytest

from support import winebed
from support.appbed import UIDRIVER, bed_fixtures, read_lock, wait_exit

suite_bed, bed = bed_fixtures("progress")

STEPS = 10000   # positions per file at most (archiveprogress.h)
BIG = 24 << 20  # incompressible: every chunk of it is several pieces of the writer's
# The writer sleeps this long for every 256 KiB it writes: 96 chunks, about 4 s for the big file.
SLOW_MS = 40


def file_start(files, index):
    return index * (STEPS // files if files < STEPS else 1)


def watch(bed):
    """Starts the driver that prints the window's status line and bar whenever they change."""
    proc = winebed.start(bed.env, UIDRIVER, "watch", 60000, stdout=subprocess.PIPE, text=True)
    bed.started.append(proc)
    return proc


def states(watcher):
    out, _ = watcher.communicate(timeout=120)
    return [json.loads(line) for line in out.splitlines() if line.strip()]


@pytest.mark.parametrize("verify", [False, True], ids=["archive", "verify"])
def test_the_bar_moves_within_a_large_file_and_the_phase_ends_as_before(bed, verify):
    names = ["a.txt", "big.bin", "z.txt"]
    app = bed.app_dir("progress-" + ("verify" if verify else "archive"),
                      {"list.txt": "\r\n".join(names) + "\r\n", "a.txt": "a", "z.txt": "z"})
    big = random.Random(29).randbytes(BIG)
    (app / "big.bin").write_bytes(big)
    env = dict(bed.env, TESSEL_TEST_SLOW_DATA_MS=str(SLOW_MS))
    if verify:
        env["TESSEL_TEST_FLIP_ARCHIVE_BYTE"] = str(BIG // 2)  # in the big file's data
    args = ["/N", "/FILES=list.txt", "/ZIP=out.zip", "/INI=app.ini"] + (["/VERIFY"] if verify else [])
    watcher = watch(bed)
    proc = winebed.start(env, app / "vaultkeep.exe", *args, cwd=app,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bed.started.append(proc)
    seen = states(watcher)
    assert seen, "the driver saw no window"

    high = file_start(3, 3)
    shown = [s for s in seen if "status" in s and s["bar"] is not None]
    archive = [s for s in shown if s["status"] != "" and s["status"] != "Verifying the archive"]
    # Every file's status shows the bar between its own start and the next file's; the bar
    # never goes back; the files come in list order.
    order = []
    for s in archive:
        low_, high_, pos = s["bar"]
        assert (low_, high_) == (0, high), s
        index = next(i for i, n in enumerate(names) if s["status"].endswith("\\" + n))
        assert file_start(3, index) <= pos <= file_start(3, index + 1), s
        if not order or order[-1] != index:
            order.append(index)
    assert order == sorted(order) and 1 in order, seen
    positions = [s["bar"][2] for s in archive]
    assert positions == sorted(positions), positions
    # Within the big file the bar stood at several places strictly between its start and the
    # next file's.
    inside = {s["bar"][2] for s in archive
              if s["status"].endswith("\\big.bin") and file_start(3, 1) < s["bar"][2] < file_start(3, 2)}
    assert len(inside) >= 3, seen

    if verify:
        # The run stops in its error box: the window shows the verify step's text, as it always
        # did, with the bar full.
        assert seen[-1] == {"box": True}, seen
        assert shown[-1] == {"status": "Verifying the archive", "bar": [0, high, high]}, seen
        assert "The archive failed its check: entry big.bin: " in bed.box(press="OK")["text"]
        assert wait_exit(proc, timeout=120) == 2
        assert not (app / "out.zip").exists()
    else:
        assert wait_exit(proc, timeout=120) == 0
        with zipfile.ZipFile(app / "out.zip") as z:
            assert z.read("big.bin") == big
            assert z.read("a.txt") == b"a" and z.read("z.txt") == b"z"
    assert read_lock(app / "app.ini") == "0"
