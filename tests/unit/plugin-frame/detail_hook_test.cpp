// Detail lines sent from a script thread to a list of the window thread, as an installer runs
// exec: batches through the list's hook, in order, inserted on the list's own thread; and the
// list's procedure as it was once the hook ends, whatever happened to the list meanwhile.
#include <gtest/gtest.h>

#include "detail_hook.h"
#include "frame.h"
#include "list_items.h"

#include <functional>
#include <string>
#include <vector>

namespace {

typedef std::basic_string<TCHAR> HostString;
using Lines = std::vector<std::string>;

HostString Host(const std::string &ascii)
{
    return HostString(ascii.begin(), ascii.end());
}

// Counts the insertions that reach the list's own procedure: those made while the list's thread
// handles a batch (DetailLinesMessage, seen by the thread's message hooks) and the others.
WNDPROC ListProcedure;
int BatchedInserts;
int LoneInserts;
int InBatch;

// A modal loop the list's procedure runs, as a context menu's: posted to the list, it pumps the
// thread's messages until NestedLoopEnds is set, with NestedLoopRuns set meanwhile.
const UINT kNestedLoop = WM_APP + 2;
volatile LONG NestedLoopRuns;
volatile LONG NestedLoopEnds;

LRESULT CALLBACK CountingProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == LVM_INSERTITEMA || message == LVM_INSERTITEMW)
        ++(InBatch > 0 ? BatchedInserts : LoneInserts);
    if (message == kNestedLoop) {
        NestedLoopRuns = 1;
        while (!NestedLoopEnds) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        NestedLoopRuns = 0;
        return 0;
    }
    return CallWindowProcW(ListProcedure, hwnd, message, wParam, lParam);
}

LRESULT CALLBACK BeforeProcedure(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPSTRUCT *call = reinterpret_cast<const CWPSTRUCT *>(lParam);
    if (code == HC_ACTION && call->message == DetailLinesMessage() && call->lParam != 0)
        ++InBatch;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK AfterProcedure(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPRETSTRUCT *call = reinterpret_cast<const CWPRETSTRUCT *>(lParam);
    if (code == HC_ACTION && call->message == DetailLinesMessage() && call->lParam != 0)
        --InBatch;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A procedure some other code puts on the list while the hook is in place.
WNDPROC BelowOther;
int OtherMessages;

LRESULT CALLBACK OtherProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    ++OtherMessages;
    return CallWindowProcW(BelowOther, hwnd, message, wParam, lParam);
}

const UINT kRunOnWindowThread = WM_APP + 1; // posted by the script thread: lParam a std::function

class DetailHook : public ::testing::Test {
protected:
    void SetUp() override
    {
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&icc);
        main = CreateWindowExA(0, "#32770", "detail hook test", WS_OVERLAPPEDWINDOW, 0, 0, 420, 340, nullptr,
                               nullptr, nullptr, nullptr);
        list = NewList();
        windowThread = GetCurrentThreadId();
        done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        before = SetWindowsHookExW(WH_CALLWNDPROC, BeforeProcedure, nullptr, windowThread);
        after = SetWindowsHookExW(WH_CALLWNDPROCRET, AfterProcedure, nullptr, windowThread);
    }
    void TearDown() override
    {
        UnhookWindowsHookEx(before);
        UnhookWindowsHookEx(after);
        DestroyWindow(main);
        CloseHandle(done);
    }

    HWND NewList()
    {
        HWND lv = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 380, 200, main,
                                  nullptr, nullptr, nullptr);
        LVCOLUMNA column = {};
        column.mask = LVCF_WIDTH;
        column.cx = 300;
        SendMessageA(lv, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
        ListProcedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(lv, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProcedure)));
        BatchedInserts = LoneInserts = 0;
        return lv;
    }

    // Runs script on a thread of its own, as the installer runs its script, while this thread
    // pumps the window messages (and runs what the script asks of it with OnWindowThread).
    void OnScriptThread(std::function<void()> script)
    {
        HANDLE thread = CreateThread(nullptr, 0, RunScript, &script, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        while (MsgWaitForMultipleObjects(1, &thread, FALSE, 20000, QS_ALLINPUT) != WAIT_OBJECT_0) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.hwnd == nullptr && msg.message == kRunOnWindowThread) {
                    (*reinterpret_cast<std::function<void()> *>(msg.lParam))();
                    SetEvent(done);
                    continue;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        CloseHandle(thread);
    }

    // From the script thread: runs step on the window thread and waits for it.
    void OnWindowThread(std::function<void()> step)
    {
        PostThreadMessageW(windowThread, kRunOnWindowThread, 0, reinterpret_cast<LPARAM>(&step));
        WaitForSingleObject(done, INFINITE);
    }

    static DWORD WINAPI RunScript(LPVOID script)
    {
        (*static_cast<std::function<void()> *>(script))();
        return 0;
    }

    static void Add(HWND lv, const std::string &text)
    {
        HostString host = Host(text);
        std::vector<TCHAR> writable(host.begin(), host.end());
        writable.push_back(0);
        AddDetailLines(lv, writable.data());
    }

    Lines Items() const { return ListItems(list); }

    LONG_PTR Procedure() const { return GetWindowLongPtrW(list, GWLP_WNDPROC); }

    HWND main = nullptr, list = nullptr;
    DWORD windowThread = 0;
    HANDLE done = nullptr;
    HHOOK before = nullptr, after = nullptr;
};

const LONG_PTR Counting = reinterpret_cast<LONG_PTR>(&CountingProcedure);

TEST_F(DetailHook, BlocksFromTheScriptThreadKeepTheirOrderAndAreInsertedByTheListsThread)
{
    Lines expected;
    OnScriptThread([&] {
        DetailListHook hook(list);
        EXPECT_TRUE(hook.Hooked());
        EXPECT_EQ(Procedure(), Counting) << "the list's procedure is never replaced";
        for (int b = 0; b < 3; ++b) {
            DetailBlock block(list);
            for (int read = 0; read < 4; ++read) {
                std::string text;
                for (int i = 0; i < 500; ++i) {
                    std::string line = std::to_string(b) + "." + std::to_string(read) + "." + std::to_string(i);
                    text += line + "\r\n";
                    expected.push_back(line);
                }
                text += "piece " + std::to_string(read); // a line the next read goes on with
                expected.push_back("piece " + std::to_string(read));
                HostString host = Host(text);
                std::vector<TCHAR> writable(host.begin(), host.end());
                writable.push_back(0);
                block.AddLines(writable.data());
                if (read == 1)
                    block.Flush();
            }
        }
        // An engine reply line between two blocks.
        InsertDetailItem(list, TEXT("reply"));
        expected.push_back("reply");
        Add(list, "last\nblock");
        expected.push_back("last");
        expected.push_back("block");
    });
    EXPECT_EQ(Items(), expected);
    EXPECT_EQ(LoneInserts, 1) << "only the reply line is a round trip of its own";
    EXPECT_EQ(BatchedInserts, static_cast<int>(expected.size()) - 1);
    EXPECT_EQ(Procedure(), Counting) << "the list's procedure is back";
}

TEST_F(DetailHook, ABlockAfterTheHookEndedStillArrivesLineByLine)
{
    OnScriptThread([&] {
        {
            DetailListHook hook(list);
            EXPECT_TRUE(hook.Hooked());
            Add(list, "a\nb");
        }
        Add(list, "c\r\nd");
    });
    EXPECT_EQ(Items(), (Lines{"a", "b", "c", "d"}));
    EXPECT_EQ(BatchedInserts, 2);
    EXPECT_EQ(LoneInserts, 2);
    EXPECT_EQ(Procedure(), Counting);
}

TEST_F(DetailHook, AListDestroyedWhileHookedTakesNothingMoreAndTheNextListIsHooked)
{
    HWND gone = list;
    OnScriptThread([&] {
        DetailListHook hook(gone);
        EXPECT_TRUE(hook.Hooked());
        Add(gone, "before");
        OnWindowThread([&] { DestroyWindow(gone); });
        Add(gone, "after"); // nothing to insert into, and nothing waits
    });
    EXPECT_FALSE(IsWindow(gone));

    list = NewList();
    OnScriptThread([&] {
        DetailListHook hook(list);
        EXPECT_TRUE(hook.Hooked()) << "the destroyed list let go of the hook";
        Add(list, "next\nlist");
    });
    EXPECT_EQ(Items(), (Lines{"next", "list"}));
    EXPECT_EQ(BatchedInserts, 2);
    EXPECT_EQ(Procedure(), Counting);
}

// A modal loop of the list's thread (a context menu open on the list) still running when the
// hook ends: the hook ends all the same, and the next one takes batches again.
TEST_F(DetailHook, AModalLoopOpenWhenTheHookEndsLeavesTheNextHookUsable)
{
    NestedLoopRuns = NestedLoopEnds = 0;
    OnScriptThread([&] {
        {
            DetailListHook hook(list);
            EXPECT_TRUE(hook.Hooked());
            Add(list, "first");
            PostMessageW(list, kNestedLoop, 0, 0);
            while (!NestedLoopRuns)
                Sleep(1);
        }
        {
            DetailListHook hook(list);
            EXPECT_TRUE(hook.Hooked()) << "the hook is usable again";
            Add(list, "second\nthird");
        }
        NestedLoopEnds = 1;
    });
    EXPECT_EQ(Items(), (Lines{"first", "second", "third"}));
    EXPECT_EQ(BatchedInserts, 3);
    EXPECT_EQ(LoneInserts, 0);
    EXPECT_EQ(Procedure(), Counting);
}

// A batch too large for one slice still arrives whole and in order, in several slices between
// which the list's thread is free for its other messages.
TEST_F(DetailHook, ALargeBatchArrivesInSlices)
{
    const int kLines = 60000;
    OnScriptThread([&] {
        DetailListHook hook(list);
        DetailBlock block(list);
        for (int i = 0; i < kLines; ++i) {
            HostString line = Host("line " + std::to_string(i));
            block.AddLine(line.c_str());
        }
        block.Flush();
    });
    Lines items = Items();
    ASSERT_EQ(items.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; i += 997)
        EXPECT_EQ(items[i], "line " + std::to_string(i));
    EXPECT_EQ(BatchedInserts, kLines);
}

TEST_F(DetailHook, OnTheListsOwnThreadLinesGoInDirectlyAndTheProcedureStays)
{
    DetailListHook hook(list);
    EXPECT_FALSE(hook.Hooked());
    EXPECT_EQ(Procedure(), Counting);
    Add(list, "own\nthread");
    EXPECT_EQ(Items(), (Lines{"own", "thread"}));
    EXPECT_EQ(LoneInserts, 2);
    EXPECT_EQ(BatchedInserts, 0);
}

TEST_F(DetailHook, WithoutAListNothingIsHooked)
{
    OnScriptThread([&] {
        DetailListHook hook(nullptr);
        EXPECT_FALSE(hook.Hooked());
        Add(nullptr, "nowhere");
    });
    EXPECT_EQ(Items(), Lines{});
}

TEST_F(DetailHook, AProcedurePutAboveTheHookStaysAndTheListKeepsWorking)
{
    OnScriptThread([&] {
        {
            DetailListHook hook(list);
            EXPECT_TRUE(hook.Hooked());
            Add(list, "one");
            OnWindowThread([&] {
                BelowOther = reinterpret_cast<WNDPROC>(
                    SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OtherProcedure)));
            });
            Add(list, "two");
        }
        Add(list, "three");
    });
    EXPECT_EQ(Procedure(), reinterpret_cast<LONG_PTR>(&OtherProcedure)) << "the other procedure is kept";
    InsertDetailItem(list, TEXT("four"));
    EXPECT_EQ(Items(), (Lines{"one", "two", "three", "four"}));
    EXPECT_GT(OtherMessages, 0);
    // Taken off again, the other procedure leaves a list that still works.
    SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BelowOther));
    InsertDetailItem(list, TEXT("five"));
    EXPECT_EQ(Items().back(), "five");
}

} // namespace
