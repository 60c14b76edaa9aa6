"""strReplace called by the installer host, for both string widths: arguments popped in order,
the result in $0, nothing left on the stack."""

import pytest

from support import winebed

from support import nsishost

CASES = [
    # source, start, length or delimiter, replacement, result
    ("Hello World", "7", "5", "There", "Hello There"),
    ("Hello World", "-5", "2", "XY", "Hello XYrld"),
    ("name=value;rest", "6", "f;", "X", "name=X;rest"),
    ("data/logs/app.txt", "-1", "b/", "new.log", "data/logs/new.log"),
    ("a-b-c", "4", "b-", "X", "a-b-c"),
    ("abc", "x", "1", "X", "Xbc"),
    ("abc", "2", "99999999999", "X", "aX"),
    ("", "1", "1", "X", ""),
    ("a" * 1000, "1", "1", "b" * 100, ("b" * 100 + "a" * 999)[:1023]),
]


@pytest.mark.parametrize("wide", [False, True], ids=["single-byte", "utf-16"])
def test_results_in_r0(wide):
    steps = [("set", 0, "untouched")]
    for source, start, third, replacement, _ in CASES:
        steps += [("push", replacement), ("push", third), ("push", start), ("push", source),
                  ("call", "strReplace")]
    steps += [("push", "left alone"), ("push", "1"), ("push", "1"), ("push", "1"), ("push", "ab"),
              ("call", "strReplace")]
    dll = winebed.VEXSETUP_WIDE if wide else winebed.VEXSETUP
    report = nsishost.run(dll, steps, wide=wide)
    results = [call["r0"] for call in report["calls"]]
    assert results == [case[4] for case in CASES] + ["1b"]
    assert report["stack"] == ["left alone"]


def test_empty_stack_gives_an_empty_result():
    report = nsishost.run(winebed.VEXSETUP, [("set", 0, "untouched"), ("call", "strReplace")])
    assert report["calls"][0]["r0"] == ""
