"""The installer that nsishost plays: what it hands a plug-in and how it reports back."""
import pytest

from support import nsishost
from support import winebed

TEXTS = ["plain", "two\r\nlines", "caf\u00e9", "back\\slash \"quoted\"", ""]


@pytest.mark.parametrize("wide", [False, True], ids=["ansi", "wide"])
def test_stack_and_variables_come_back_as_given(wide):
    dll = winebed.VEXSETUP_WIDE if wide else winebed.VEXSETUP
    steps = [("push", t) for t in TEXTS] + [("set", 0, "preset"), ("set", 24, "last\ttab")]
    report = nsishost.run(dll, steps, wide=wide, string_size=64)
    assert report["stack"] == list(reversed(TEXTS))
    assert report["vars"][0] == "preset"
    assert report["vars"][24] == "last\ttab"
    assert report["vars"][1:24] == [""] * 23
    assert report["guard_intact"]
    assert report["calls"] == []


@pytest.mark.parametrize("window", ["page", "nopage", "none"])
def test_every_layout_reports_its_list_and_bar(window):
    report = nsishost.run(winebed.VEXSETUP, [], window=window, options=("--progress", "0,200,50"))
    assert report["window"] == window
    assert report["list"] == []
    assert report["progress"] == {"low": 0, "high": 200, "pos": 50}
    assert report["boxes"] == []


def test_page_without_bar_reports_none():
    report = nsishost.run(winebed.VEXSETUP, [], options=("--no-progress",))
    assert report["progress"] is None
