"""The stand-in engine library as the engine suites set it up: a directory holding ZEZIRO32.dll
(full, or the build without RevSendImm), its script, and after a run its log of calls."""
import json
import os
import shutil
from pathlib import Path

from support import nsishost
from support import winebed

ZEZIRO = {
    "full": Path(os.environ.get("TESSEL_ZEZIRO", winebed.BUILD / "tests/fixtures/zeziro/zeziro32/ZEZIRO32.dll")),
    "nosend": Path(os.environ.get("TESSEL_ZEZIRO_NOSEND",
                                  winebed.BUILD / "tests/fixtures/zeziro/zeziro32_nosend/ZEZIRO32.dll")),
    "noclose": Path(os.environ.get("TESSEL_ZEZIRO_NOCLOSE",
                                   winebed.BUILD / "tests/fixtures/zeziro/zeziro32_noclose/ZEZIRO32.dll")),
}

BOX_TITLE = "Unexpected Engine Reply"


class Engine:
    """A directory where LoadLibrary("ZEZIRO32.dll") finds the stand-in (or nothing)."""

    def __init__(self, name, script="", library="full", library_dir=None):
        """library_dir: where the library goes instead of the work directory (e.g. system32)."""
        self.dir = winebed.scratch_dir(name)
        self.library_dir = Path(library_dir) if library_dir else self.dir
        for leftover in ("ZEZIRO32.dll", "ZEZIRO32.script", "ZEZIRO32.log"):
            (self.library_dir / leftover).unlink(missing_ok=True)
        if library is not None:
            shutil.copy(ZEZIRO[library], self.library_dir / "ZEZIRO32.dll")
            (self.library_dir / "ZEZIRO32.script").write_text(script)

    def calls(self):
        """Every logged call, in order: dicts with fn, args, result and outputs."""
        log = self.library_dir / "ZEZIRO32.log"
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text().splitlines()]

    def names(self):
        return [c["fn"] for c in self.calls()]

    def host(self, steps, wide=False, **kw):
        """Runs nsishost in this directory with the plug-in of the given width."""
        dll = winebed.VEXSETUP_WIDE if wide else winebed.VEXSETUP
        options = tuple(kw.pop("options", ())) + ("--answer-box", BOX_TITLE)
        return nsishost.run(dll, steps, wide=wide, cwd=self.dir, options=options, **kw)


def start(app="app", user="user", password="secret"):
    """The steps of a startOI call: its arguments pushed so that the application is on top."""
    return [("push", password), ("push", user), ("push", app), ("call", "startOI")]


def run_command(command="do it", flag="0", third="third", fourth="fourth"):
    return [("push", fourth), ("push", third), ("push", flag), ("push", command), ("call", "runCommand")]


def stop():
    return [("call", "shutdownOI")]


def results(report):
    return [c["r0"] for c in report["calls"]]
