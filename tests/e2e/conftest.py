"""Every suite below imports what it shares from the `support` package beside this file.

Scratch directories (winebed.scratch_dir) are removed when the module that made them ends with
every test passed: a full run writes gigabytes of trees and archives, and a module with a failure
keeps its files for a look. A module's fixtures may share a directory among its tests, so the
module, not the test, is the unit."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from support import winebed  # noqa: E402

_MODULE_FAILED = set()


def pytest_runtest_logreport(report):
    if report.failed:
        _MODULE_FAILED.add(report.nodeid.split("::")[0])


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    yield
    if nextitem is not None and nextitem.module is item.module:
        return
    # The module's last test: its module fixtures have been torn down with it.
    if item.nodeid.split("::")[0] in _MODULE_FAILED:
        winebed.SCRATCH_MADE.clear()
        return
    made = list(winebed.SCRATCH_MADE)
    winebed.SCRATCH_MADE.clear()
    for path in made:
        winebed.remove_scratch(path)
