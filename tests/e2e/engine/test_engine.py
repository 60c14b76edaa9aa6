"""startOI, runCommand and shutdownOI in the installer played by nsishost, against the stand-in
engine library: the calls it sees, $0, the stack, the detail list, the bar and the error box."""
import pytest

from support import winebed
from enginebed import Engine, results, run_command, start, stop

MISSING_SEND = 'Function "RevSendImm" does not exist in ZEZIRO32.DLL'
BOX = {"title": "Unexpected Engine Reply", "text": "UNHANDLED: Info Requested from OEngine!",
       "owner_is_main": True, "icon": "error", "buttons": ["OK"]}


def shown(box):
    """What a box shows that can be checked here: all of it, but its icon only where the
    program can paint (see winebed.PAINTS)."""
    return box if winebed.PAINTS else {k: v for k, v in box.items() if k != "icon"}


# ---- connection ----

def test_open_run_close_passes_the_fixed_values_and_handles():
    eng = Engine("engine-cycle", "RevSendImm status=4 row=Done\n")
    report = eng.host(start("Vex App", "admin", "pw 1") + run_command("RUN THIS") + stop())
    assert results(report) == ["1", "1", "1"]
    assert report["stack"] == []
    calls = eng.calls()
    assert [(c["fn"], c["args"]) for c in calls if c["fn"] not in (
        "RevGetNumberOfColumns", "RevGetSizeOfColumn", "RevGetValueOfColumn")] == [
        ("RevInitializeApi", []),
        ("RevCreateEngine", ["\\\\.\\VEXINSTALL", "Vex App", 65, 1]),
        ("RevCreateQueue", [101, "VexInstaller", "Vex App", "admin", "pw 1"]),
        ("RevSendImm", [201, "RUN THIS", 0, 0]),
        ("RevEndRequest", [301]),
        ("RevCloseQueue", [201]),
        ("RevCloseEngine", [101]),
        ("RevTerminateApi", []),
    ]
    assert len(calls[1]["args"][0]) == 14


@pytest.mark.parametrize("when", ["before startOI", "after shutdownOI"])
def test_run_command_without_connection_sends_nothing_and_keeps_its_strings(when):
    eng = Engine("engine-noconn")
    before = start() + stop() if when == "after shutdownOI" else []
    report = eng.host([("set", 0, "preset"), ("push", "bottom")] + before + run_command("cmd", "1"))
    assert results(report)[-1] == "No engine connection"
    assert report["stack"] == ["cmd", "1", "third", "fourth", "bottom"]
    assert "RevSendImm" not in eng.names()
    assert report["progress"] == {"low": 0, "high": 30000, "pos": 0}


def test_library_absent():
    eng = Engine("engine-absent", library=None)
    report = eng.host([("push", "bottom")] + start("app", "user", "pw") + run_command() + stop())
    assert results(report) == ["Could not find ZEZIRO32.DLL", "No engine connection", "1"]
    assert report["stack"] == ["do it", "0", "third", "fourth", "app", "user", "pw", "bottom"]


def test_initialize_failure_frees_the_library_and_the_next_start_tries_again():
    eng = Engine("engine-init", "RevInitializeApi result=5\nRevInitializeApi result=0\n")
    report = eng.host([("push", "bottom")] + start("a1", "u1", "p1") + start("a2", "u2", "p2"))
    assert results(report) == ["Could not initialize API", "1"]
    assert report["stack"] == ["a1", "u1", "p1", "bottom"]
    assert eng.names() == ["RevInitializeApi", "RevInitializeApi", "RevCreateEngine", "RevCreateQueue"]
    assert eng.calls()[2]["args"][1] == "a2"


@pytest.mark.parametrize("line", ["result=1 handle=55", "result=0 handle=0"])
def test_engine_failure_keeps_the_library_and_leaves_engine_as_written(line):
    eng = Engine("engine-engine", f"RevCreateEngine {line}\nRevCreateEngine\n")
    report = eng.host([("push", "bottom")] + start() + stop() + start() + stop())
    assert results(report) == ["Invalid application", "1", "1", "1"]
    assert report["stack"] == ["bottom"]
    names = eng.names()
    # shutdownOI closes whatever engine handle startOI left behind (55 is not reset; 0 is none).
    closed = [c["args"] for c in eng.calls() if c["fn"] == "RevCloseEngine"]
    assert closed == ([[55], [102]] if "55" in line else [[102]])
    assert "RevCloseQueue" in names
    assert names.count("RevInitializeApi") == 2


@pytest.mark.parametrize("line", ["result=3 handle=77", "result=0 handle=0"])
def test_queue_failure_closes_the_new_engine_and_leaves_queue_as_written(line):
    eng = Engine("engine-queue", f"RevCreateQueue {line}\nRevSendImm status=4\n")
    report = eng.host(start() + run_command("go") + stop())
    calls = eng.calls()
    assert results(report)[0] == "Invalid username or password"
    assert [c["args"] for c in calls if c["fn"] == "RevCloseEngine"] == [[101]]
    if "77" in line:
        # queue 77 was not reset: the connection counts as open, and shutdownOI closes it
        assert [c["args"][0] for c in calls if c["fn"] == "RevSendImm"] == [77]
        assert [c["args"] for c in calls if c["fn"] == "RevCloseQueue"] == [[77]]
    else:
        assert "RevSendImm" not in eng.names() and "RevCloseQueue" not in eng.names()
    assert results(report)[1:] == (["1", "1"] if "77" in line else ["No engine connection", "1"])


def test_second_start_without_shutdown_opens_a_further_engine_and_queue():
    eng = Engine("engine-twice")
    report = eng.host(start("a1") + start("a2") + stop())
    assert results(report) == ["1", "1", "1"]
    assert eng.names() == ["RevInitializeApi", "RevCreateEngine", "RevCreateQueue", "RevCreateEngine",
                           "RevCreateQueue", "RevCloseQueue", "RevCloseEngine", "RevTerminateApi"]
    calls = eng.calls()
    assert calls[4]["args"][0] == 102
    assert calls[5]["args"] == [202] and calls[6]["args"] == [102]


def test_shutdown_without_library_calls_nothing():
    eng = Engine("engine-stop-only")
    report = eng.host([("set", 0, "preset")] + stop())
    assert results(report) == ["1"]
    assert eng.calls() == []


def test_terminate_failure_keeps_the_library_for_the_next_start():
    eng = Engine("engine-term", "RevTerminateApi result=9\nRevTerminateApi result=0\n")
    report = eng.host(start() + stop() + start() + stop())
    assert results(report) == ["1", "Could not terminate API", "1", "1"]
    assert eng.names() == ["RevInitializeApi", "RevCreateEngine", "RevCreateQueue", "RevCloseQueue",
                           "RevCloseEngine", "RevTerminateApi", "RevCreateEngine", "RevCreateQueue",
                           "RevCloseQueue", "RevCloseEngine", "RevTerminateApi"]


# ---- commands ----

@pytest.mark.parametrize("flag,reset", [("", False), ("0", False), ("abc", False),
                                        ("1", True), (" 7", True), ("-1", True)])
def test_reset_flag(flag, reset):
    eng = Engine("engine-flag", "RevSendImm status=4\n")
    report = eng.host(start() + run_command("go", flag), options=("--progress", "0,30000,500"))
    assert results(report) == ["1", "1"]
    expected = {"low": 0, "high": 100, "pos": 0} if reset else {"low": 0, "high": 30000, "pos": 500}
    assert report["progress"] == expected


ROWS = [
    # (row offered by one status 2, host options, items listed, bar position afterwards)
    ("installing|any text|40", (), ["installing"], 40),
    ("INSTALLING|x| 75%|more", (), ["INSTALLING"], 75),
    ("Installing|x", (), ["Installing", "x"], 0),
    ("installing|any text|40", ("--no-progress",), ["installing"], None),
    ("Done", (), ["Done"], 0),
    ("", (), [], 0),
    ("one|two\\r\\nstill two|three", (), ["one", "two\r\nstill two", "three"], 0),
    ("Installing x|a|50", (), ["Installing x", "a", "50"], 0),
]


@pytest.mark.parametrize("row,options,items,pos", ROWS)
def test_reply_rows(row, options, items, pos):
    eng = Engine("engine-rows", f"RevSendImm status=0 row=\nRevWait status=2 row={row}\nRevWait status=3 row=\n")
    report = eng.host(start() + run_command(), options=options)
    assert results(report) == ["1", "1"]
    assert report["list"] == items
    if pos is None:
        assert report["progress"] is None
    else:
        assert report["progress"]["pos"] == pos
    # a progress row never fetches column 2
    if items and items[0].lower() == "installing" and len(row.split("|")) >= 3:
        assert [c["args"][1] for c in eng.calls() if c["fn"] == "RevGetValueOfColumn"] == \
            ([1, 3] if pos is not None else [1])


def test_long_column_is_cut_to_the_buffer_and_the_size_leaves_room_for_the_terminator():
    long = "L" * 3000
    eng = Engine("engine-long", f"RevSendImm status=4 row=short|{long}\n")
    report = eng.host(start() + run_command())
    assert report["list"] == ["short", "L" * 1022]
    sizes = [c["args"][2] for c in eng.calls() if c["fn"] == "RevGetValueOfColumn"]
    assert sizes == [6, 1023]


@pytest.mark.parametrize("count", [-1, 257], ids=["0xFFFFFFFF", "257"])
def test_column_count_beyond_any_row_shows_nothing_and_ends(count):
    eng = Engine("engine-columns", f"RevSendImm status=0 row=a|b\nRevWait status=2\nRevWait status=3\n"
                                   f"RevGetNumberOfColumns result={count}\n")
    report = eng.host(start() + run_command() + stop(), timeout=60)
    assert results(report) == ["1", "1", "1"]
    assert report["list"] == []
    assert "RevGetValueOfColumn" not in eng.names()


def test_column_the_library_writes_nothing_into_is_an_empty_item():
    eng = Engine("engine-nowrite", "RevSendImm status=4 row=first|second\nRevGetValueOfColumn write=0\n")
    report = eng.host(start() + run_command())
    assert report["list"] == ["", ""]


def test_status_sequence_2_2_3_shows_each_row_then_the_last_again():
    eng = Engine("engine-seq", "RevSendImm status=1 row=not shown\nRevWait status=2 row=first\n"
                               "RevWait status=2 row=second\nRevWait status=3 row=last\n")
    report = eng.host(start() + run_command())
    assert results(report) == ["1", "1"]
    assert report["list"] == ["first", "second", "last"]
    names = [n for n in eng.names() if n.startswith(("RevSendImm", "RevWait", "RevEndRequest"))]
    assert names == ["RevSendImm", "RevWait", "RevWait", "RevWait", "RevEndRequest"]
    assert eng.calls()[-1]["args"] == [301]


def test_status_4_at_once_does_not_wait():
    eng = Engine("engine-four", "RevSendImm status=4 row=Done\n")
    report = eng.host(start() + run_command())
    assert results(report) == ["1", "1"]
    assert report["list"] == ["Done"]
    assert "RevWait" not in eng.names()
    assert eng.names()[-1] == "RevEndRequest"


def test_status_5_shows_like_2_and_other_statuses_wait_again():
    eng = Engine("engine-five", "RevSendImm status=0\nRevWait status=5 row=five\nRevWait status=7 row=seven\n"
                                "RevWait status=0\nRevWait status=4 row=end\n")
    report = eng.host(start() + run_command())
    assert report["list"] == ["five", "end"]
    assert eng.names().count("RevWait") == 4


def test_status_10_twice_shows_the_error_box_twice_and_goes_on():
    eng = Engine("engine-ten", "RevSendImm status=10\nRevWait status=10\nRevWait status=10\n"
                               "RevWait status=2 row=after\nRevWait status=3 row=\n")
    report = eng.host(start() + run_command())
    assert results(report) == ["1", "1"]
    assert [shown(b) for b in report["boxes"]] == [shown(BOX), shown(BOX)]
    assert report["list"] == ["after"]
    assert eng.names().count("RevWait") == 4


def test_status_10_in_a_silent_installer_shows_no_box_and_goes_on():
    eng = Engine("engine-ten-silent", "RevSendImm status=10\nRevWait status=10\nRevWait status=2 row=after\n"
                                      "RevWait status=3 row=\n")
    report = eng.host(start() + run_command(), window="none", timeout=60)
    assert results(report) == ["1", "1"]
    assert report["boxes"] == []
    assert eng.names().count("RevWait") == 3


@pytest.mark.parametrize("wide", [False, True], ids=["ansi", "wide"])
def test_connection_outlives_unloading_and_closes_at_the_installers_end(wide):
    # As NSIS 3 runs calls without /NOUNLOAD: a plug-in that did not ask to stay is unloaded
    # after each call.
    eng = Engine("engine-unload", "RevSendImm status=4 row=Done\n")
    report = eng.host([("set", 0, "preset")] + run_command("early") + start() + run_command("go"),
                      wide=wide, options=("--extra",))
    assert results(report) == ["No engine connection", "1", "1"]
    assert report["registered"] == 1
    assert [c["args"][1] for c in eng.calls() if c["fn"] == "RevSendImm"] == ["go"]
    assert report["list"] == ["Done"]
    # shutdownOI was never called: the installer's end closed the connection cleanly.
    assert eng.names()[-3:] == ["RevCloseQueue", "RevCloseEngine", "RevTerminateApi"]


@pytest.mark.parametrize("line", ["result=1 handle=301", "result=0 handle=0"])
def test_command_not_accepted(line):
    eng = Engine("engine-refused", f"RevSendImm {line} status=4 row=x\n")
    report = eng.host(start() + run_command() + stop())
    assert results(report) == ["1", "Could not run command", "1"]
    assert report["list"] == []
    assert "RevEndRequest" not in eng.names()


def test_failing_wait_ends_the_request_instead_of_waiting_forever():
    eng = Engine("engine-waitfail", "RevSendImm status=2\nRevWait result=8\n")
    report = eng.host(start() + run_command() + stop(), timeout=60)
    assert results(report) == ["1", "Could not run command", "1"]
    assert eng.names().count("RevWait") == 1
    assert "RevEndRequest" in eng.names()


def test_request_in_progress_for_ever_ends_after_the_bound():
    # RevWait answers at once, "in progress" (status 1) every time: after 30 s without a row the
    # request is ended and runCommand fails; the connection still closes.
    eng = Engine("engine-inprogress", "RevSendImm status=0\nRevWait status=1\n")
    report = eng.host(start() + run_command() + stop(), timeout=120)
    assert results(report) == ["1", "Could not run command", "1"]
    names = eng.names()
    assert names.count("RevWait") > 1
    assert names[names.index("RevEndRequest") - 1] == "RevWait"
    assert names[-3:] == ["RevCloseQueue", "RevCloseEngine", "RevTerminateApi"]


def test_library_without_send():
    eng = Engine("engine-nosend", library="nosend")
    report = eng.host(start() + run_command() + stop())
    assert results(report) == ["1", "Could not run command", "1"]
    assert "RevEndRequest" not in eng.names()


def test_missing_last_call_leaves_its_message_and_an_earlier_one_is_replaced():
    eng = Engine("engine-noclose", "RevCreateQueue result=1\nRevCreateQueue result=0\n", library="noclose")
    report = eng.host(start() + start() + stop())
    # RevCloseEngine after the failed queue step is startOI's last call: its message stays.
    # In shutdownOI RevTerminateApi follows it, and "1" replaces the message.
    assert results(report) == ['Function "RevCloseEngine" does not exist in ZEZIRO32.DLL', "1", "1"]
    assert eng.names()[-2:] == ["RevCloseQueue", "RevTerminateApi"]


def test_strings_not_on_the_stack_arrive_empty():
    eng = Engine("engine-short-stack")
    report = eng.host([("push", "only app"), ("call", "startOI")])
    assert results(report) == ["1"]
    assert eng.calls()[2]["args"][2:] == ["only app", "", ""]


def test_without_stack_pointer_every_argument_is_empty():
    eng = Engine("engine-null-stack")
    report = eng.host(start(), options=("--null-stack",))
    assert results(report) == ["1"]
    assert eng.calls()[1]["args"][1] == ""
    assert eng.calls()[2]["args"][2:] == ["", "", ""]
    assert report["stack"] == ["app", "user", "secret"]


@pytest.mark.parametrize("wide", [False, True], ids=["ansi", "wide"])
def test_result_is_cut_to_a_small_string_size(wide):
    eng = Engine("engine-small", library=None)
    report = eng.host([("set", 1, "next")] + start(), wide=wide, string_size=8)
    assert results(report) == ["Could n"]
    assert report["vars"][1] == "next"
    assert report["guard_intact"]


@pytest.mark.parametrize("length,sent", [(1023, ["c" * 1023]), (1024, []), (1500, [])])
def test_long_command_is_sent_whole_or_not_at_all(length, sent):
    # Cut, a longer one would be another command: it is refused and nothing is sent.
    eng = Engine("engine-longcmd", "RevSendImm status=4\n")
    report = eng.host(start() + run_command("c" * length) + stop(), string_size=8192)
    assert results(report) == ["1", "1" if sent else "Command longer than 1023 characters", "1"]
    assert [c["args"][1] for c in eng.calls() if c["fn"] == "RevSendImm"] == sent


# ---- without a page ----

@pytest.mark.parametrize("window", ["none", "nopage"])
def test_without_page_nothing_is_shown_anywhere(window):
    eng = Engine("engine-silent", "RevSendImm status=0\nRevWait status=2 row=Installing|x|40\n"
                                  "RevWait status=2 row=a|b\nRevWait status=3 row=\n")
    report = eng.host(start() + run_command("go", "1") + stop(), window=window,
                      options=("--progress", "0,30000,500"))
    assert results(report) == ["1", "1", "1"]
    assert report["list"] == []
    assert report["progress"] == {"low": 0, "high": 30000, "pos": 500}
    # the rows were still fetched from the library
    assert [c["written"] for c in eng.calls() if c["fn"] == "RevGetValueOfColumn"] == ["Installing", "a", "b"]


# ---- the UTF-16 frame ----

def test_wide_frame_narrows_arguments_and_widens_results():
    eng = Engine("engine-wide", "RevSendImm status=0\nRevWait status=2 row=caf\\xe9|two\nRevWait status=3 row=\n")
    report = eng.host(start("caf\u00e9", "user", "pw") + run_command("go \u00e9") + stop(), wide=True)
    assert results(report) == ["1", "1", "1"]
    calls = eng.calls()
    assert calls[1]["args"][1] == "caf\u00e9"          # the byte 0xE9 of the ANSI code page
    assert [c["args"][1] for c in calls if c["fn"] == "RevSendImm"] == ["go \u00e9"]
    assert report["list"] == ["caf\u00e9", "two"]


def test_wide_frame_messages():
    eng = Engine("engine-wide-absent", library=None)
    report = eng.host(start() + run_command(), wide=True)
    assert results(report) == ["Could not find ZEZIRO32.DLL", "No engine connection"]
    assert len(report["stack"]) == 7


def test_wide_frame_converts_only_for_the_engine():
    # The engine speaks the ANSI code page (cp1252 here): what it lacks arrives as "?", and its
    # bytes 0x80..0x9F come back as the characters they stand for.
    eng = Engine("engine-wide-cp", "RevSendImm status=0\nRevWait status=2 row=\\x80 \\x99|\\x9f\n"
                                   "RevWait status=3 row=\n")
    report = eng.host(start("\u041c\u0438\u0440 \u20ac") + run_command("\u6771\u4eac \u00e9"), wide=True)
    assert results(report) == ["1", "1"]
    calls = eng.calls()
    assert calls[1]["args"][1].encode("latin-1") == "??? \u20ac".encode("cp1252")
    assert [c["args"][1] for c in calls if c["fn"] == "RevSendImm"] == ["?? \u00e9"]
    assert report["list"] == ["\u20ac \u2122", "\u0178"]
