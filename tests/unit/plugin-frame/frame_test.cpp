// The call frame, built with the string width the test executable is compiled for
// (UNICODE or not): popping, results, page lookup and detail lines on a real list view.
#include <gtest/gtest.h>

#include "frame.h"
#include "list_items.h"

#include <string>
#include <vector>

namespace {

typedef TCHAR HostChar;
typedef std::basic_string<TCHAR> HostString;

// Host side of a string: what an installer of this frame's width holds for an ANSI text.
HostString Host(const std::string &ansi)
{
#ifdef UNICODE
    // The first call only measures and the second converts. Passing the length instead of -1 keeps
    // the terminator out of the count and lets a NUL inside the text through.
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), static_cast<int>(ansi.size()), &w[0], n);
    return w;
#else
    return ansi;
#endif
}

// Builds a stack entry as one block: the link, then the text with its terminator. It comes from
// GlobalAlloc because PopString releases the entry it takes. With two-byte characters, "ab" needs
// 3 * 2 = 6 bytes after the link.
StackNode *NewNode(const HostString &text, StackNode *next)
{
    size_t bytes = (text.size() + 1) * sizeof(HostChar);
    StackNode *node = static_cast<StackNode *>(GlobalAlloc(GPTR, sizeof(StackNode *) + bytes));
    node->next = next;
    memcpy(node->text, text.c_str(), bytes);
    return node;
}

// The ANSI form of a text of this build, for comparing with a literal.
std::string Ansi(const TCHAR *text)
{
#ifdef UNICODE
    // With length -1 the count includes the terminator, so "abc" gives 4 and the string is made 3
    // long. A count of 1 is an empty text and needs no second call.
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_ACP, 0, text, -1, &s[0], n, nullptr, nullptr);
    return s;
#else
    return text;
#endif
}

// An argument buffer with a guard behind it, to see any write past its 1024 characters.
struct GuardedBuffer {
    TCHAR text[kStringBuffer];
    char guard[64];
    // The text area is filled with 'Q' first, so that it holds no stray zero behind "previous"
    // that could pass for a terminator PopString should have written.
    GuardedBuffer()
    {
        memset(text, 'Q', sizeof text);
        lstrcpy(text, TEXT("previous"));
        memset(guard, 0x5A, sizeof guard);
    }
    bool GuardIntact() const
    {
        for (char c : guard)
            if (c != 0x5A)
                return false;
        return true;
    }
};

// A variable block of 25 slots with a guard behind it.
struct Variables {
    // Characters in one slot, counting the terminator.
    int stringSize;
    std::vector<HostChar> block;
    // The 64 characters behind the last slot are the guard. They and the unwritten slots hold the
    // same fill value, so a test can also see that a slot was left alone.
    explicit Variables(int size) : stringSize(size), block(25 * size + 64, HostChar(0x5A)) {}
    // Reading stops at the slot's end even without a terminator, so an unterminated slot shows up
    // as a text of full slot length and does not run into the next one.
    HostString Slot(int index) const
    {
        const HostChar *at = block.data() + index * stringSize;
        size_t n = 0;
        while (n < static_cast<size_t>(stringSize) && at[n] != 0)
            ++n;
        return HostString(at, n);
    }
    bool GuardIntact() const
    {
        for (size_t i = 25 * stringSize; i < block.size(); ++i)
            if (block[i] != HostChar(0x5A))
                return false;
        return true;
    }
};

TEST(PopString, WithoutStackPointerReturnsOneAndKeepsTheBuffer)
{
    RecordFrame(1024, nullptr, nullptr);
    GuardedBuffer buffer;
    EXPECT_EQ(PopString(buffer.text), 1);
    EXPECT_EQ(Ansi(buffer.text), "previous");
}

TEST(PopString, EmptyStackReturnsOneAndKeepsTheBuffer)
{
    // The frame has a stack pointer here, but the top it points to is null. That is an empty
    // stack, unlike the test above, where there is no pointer at all.
    StackNode *top = nullptr;
    RecordFrame(1024, nullptr, &top);
    GuardedBuffer buffer;
    EXPECT_EQ(PopString(buffer.text), 1);
    EXPECT_EQ(Ansi(buffer.text), "previous");
    EXPECT_EQ(top, nullptr);
}

TEST(PopString, TakesTheTopNodeInOrderAndReleasesIt)
{
    StackNode *bottom = NewNode(Host("second"), nullptr);
    StackNode *top = NewNode(Host("first"), bottom);
    // PopString moves top, so the address is kept for asking GlobalHandle about it later. By then
    // the memory is gone and must not be read.
    StackNode *first = top;
    RecordFrame(1024, nullptr, &top);
    GuardedBuffer buffer;
    ASSERT_EQ(PopString(buffer.text), 0);
    EXPECT_EQ(Ansi(buffer.text), "first");
    EXPECT_EQ(top, bottom);
    EXPECT_EQ(GlobalHandle(first), nullptr) << "the popped node is released";
    ASSERT_EQ(PopString(buffer.text), 0);
    EXPECT_EQ(Ansi(buffer.text), "second");
    EXPECT_EQ(top, nullptr);
    EXPECT_EQ(PopString(buffer.text), 1);
    // A failed pop leaves the text of the last successful one, so a caller has to look at the
    // return value and not at the buffer.
    EXPECT_EQ(Ansi(buffer.text), "second");
}

TEST(PopString, CutsALongStringToTheBuffer)
{
    // The lengths lie around the limit of 1023 characters plus terminator: 1022 and 1023 arrive
    // whole, 1024 loses one character, and 5000 is far too long.
    for (size_t length : {1022u, 1023u, 1024u, 5000u}) {
        StackNode *top = NewNode(Host(std::string(length, 'k')), nullptr);
        RecordFrame(1024, nullptr, &top);
        GuardedBuffer buffer;
        ASSERT_EQ(PopString(buffer.text), 0);
        EXPECT_EQ(_tcslen(buffer.text), length < 1023 ? length : 1023u) << length;
        EXPECT_TRUE(buffer.GuardIntact()) << length;
        // An entry that was cut is still taken off the stack; its remainder is not kept for the
        // next pop.
        EXPECT_EQ(top, nullptr);
    }
}

// What an export that would act on a cut string refuses: the flag says whether the string was
// longer than the buffer holds.
TEST(PopString, SaysWhetherTheStringWasCut)
{
    for (size_t length : {0u, 1023u, 1024u, 5000u}) {
        StackNode *top = NewNode(Host(std::string(length, 'k')), nullptr);
        RecordFrame(1024, nullptr, &top);
        GuardedBuffer buffer;
        bool cut = length == 0; // set to what it is not, to see it written
        ASSERT_EQ(PopString(buffer.text, &cut), 0);
        EXPECT_EQ(cut, length > 1023) << length;
    }
    StackNode *empty = nullptr;
    RecordFrame(1024, nullptr, &empty);
    GuardedBuffer buffer;
    bool cut = true;
    EXPECT_EQ(PopString(buffer.text, &cut), 1);
    EXPECT_FALSE(cut);
}

TEST(PopString, KeepsEveryCharacterOfTheBuild)
{
#ifdef UNICODE
    // Cyrillic, CJK and a character beyond the BMP (a surrogate pair) come through as UTF-16,
    // whatever the ANSI code page holds.
    HostString text = L"\u041F\u0440\u0438\u0432\u0435\u0442 \u6771\u4EAC \U0001F600";
#else
    // The single-byte build passes bytes through, whatever they are.
    HostString text = "caf\xE9 \x80\x9F\xFF";
#endif
    StackNode *top = NewNode(text, nullptr);
    RecordFrame(1024, nullptr, &top);
    GuardedBuffer buffer;
    ASSERT_EQ(PopString(buffer.text), 0);
    EXPECT_EQ(HostString(buffer.text), text);
}

#ifdef UNICODE
TEST(PopString, NeverCutsASurrogatePairInHalf)
{
    // The text is 1022 + 2 = 1024 units long and the buffer takes 1023. A plain cut would leave
    // the first half of the pair at the end, so the whole pair is dropped and 1022 units remain.
    HostString text = HostString(1022, L'k') + L"\U0001F600";
    StackNode *top = NewNode(text, nullptr);
    RecordFrame(1024, nullptr, &top);
    GuardedBuffer buffer;
    ASSERT_EQ(PopString(buffer.text), 0);
    EXPECT_EQ(HostString(buffer.text), HostString(1022, L'k'));
}
#endif

TEST(SetResult, WritesTheSlotOfItsIndexAndNothingOutsideZeroTo24)
{
    Variables vars(64);
    RecordFrame(vars.stringSize, vars.block.data(), nullptr);
    SetResult(0, TEXT("zero"));
    SetResult(24, TEXT("last"));
    // Both indexes lie just outside 0 to 24. Writing slot 25 would land at 25 * 64, the first
    // character of the guard.
    SetResult(25, TEXT("past"));
    SetResult(-1, TEXT("before"));
    SetResult(3, nullptr);
    EXPECT_EQ(vars.Slot(0), Host("zero"));
    EXPECT_EQ(vars.Slot(24), Host("last"));
    // Slot 3 starts at 3 * 64 and must still hold the fill value; an empty string written there
    // would have put a zero in its place.
    EXPECT_EQ(vars.block[3 * 64], HostChar(0x5A)) << "a null text writes nothing";
    EXPECT_TRUE(vars.GuardIntact());
}

TEST(SetResult, CutsATextToTheSlotLessOne)
{
    // A slot of 16 characters holds 15 and the terminator, so 15 fits exactly and 16 is the first
    // length to be cut.
    struct Case {
        size_t length;
        size_t kept;
    } cases[] = {{15, 15}, {16, 15}, {17, 15}, {500, 15}};
    for (const Case &c : cases) {
        Variables vars(16);
        RecordFrame(vars.stringSize, vars.block.data(), nullptr);
        // Slot 1 is filled before slot 0, so that an overrun from slot 0 would damage it visibly.
        // Slot 24 has no slot behind it, and an overrun there would show in the guard.
        SetResult(1, TEXT("next slot"));
        SetResult(0, HostString(c.length, 'r').c_str());
        SetResult(24, HostString(c.length, 'e').c_str());
        EXPECT_EQ(vars.Slot(0), Host(std::string(c.kept, 'r'))) << c.length;
        EXPECT_EQ(vars.block[15], HostChar(0)) << c.length;
        EXPECT_EQ(vars.Slot(1), Host("next slot")) << c.length;
        EXPECT_EQ(vars.Slot(24), Host(std::string(c.kept, 'e'))) << c.length;
        EXPECT_TRUE(vars.GuardIntact()) << c.length;
    }
}

TEST(SetResult, WithoutVariableBlockDoesNothing)
{
    RecordFrame(1024, nullptr, nullptr);
    SetResult(0, TEXT("nowhere")); // must not crash
}

// ---- windows ----

class PageWindows : public ::testing::Test {
protected:
    // Builds the nesting the lookup expects: a main window, a child dialog as its page, and the
    // list and progress bar inside that page.
    void SetUp() override
    {
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&icc);
        main = TopLevel("frame test");
        page = CreateWindowExA(0, "#32770", "", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, main, nullptr, nullptr, nullptr);
        list = List(page);
        progress = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, page, nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        // Destroying a top-level window takes its children with it, so the page and its controls
        // need no call of their own. The other two stay null unless a test creates them.
        for (HWND w : {main, bare, decoy})
            if (w != nullptr)
                DestroyWindow(w);
    }
    static HWND TopLevel(const char *title)
    {
        return CreateWindowExA(0, "#32770", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 420, 340,
                               nullptr, nullptr, nullptr, nullptr);
    }
    static HWND List(HWND parent)
    {
        HWND lv = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 30, 380, 200,
                                  parent, nullptr, nullptr, nullptr);
        // Report view shows items in columns, so the list gets one before any line is added.
        LVCOLUMNA column = {};
        column.mask = LVCF_WIDTH;
        column.cx = 300;
        SendMessageA(lv, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
        return lv;
    }
    std::vector<std::string> Items(HWND lv) const { return ListItems(lv); }
    HWND main = nullptr, page = nullptr, list = nullptr, progress = nullptr, bare = nullptr, decoy = nullptr;
};

TEST_F(PageWindows, FindPageControlFindsTheControlsOfThePage)
{
    EXPECT_EQ(FindPageControl(main, TEXT("SysListView32")), list);
    EXPECT_EQ(FindPageControl(main, TEXT("msctls_progress32")), progress);
    EXPECT_EQ(FindPageControl(main, TEXT("Edit")), nullptr);
}

TEST_F(PageWindows, FindPageControlFindsNothingWithoutParentOrPage)
{
    // Top-level dialogs holding the controls directly: what a lookup on the desktop would find.
    // Named for this process: the other string width's suite may hold its own decoy meanwhile.
    std::string decoyTitle = "decoy " + std::to_string(GetCurrentProcessId());
    decoy = TopLevel(decoyTitle.c_str());
    HWND decoyList = List(decoy);
    CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, decoy, nullptr, nullptr, nullptr);
    // Confirms that a search from the desktop does reach the decoy. Without this the null results
    // below could come from there being nothing to find.
    ASSERT_EQ(FindWindowExA(nullptr, nullptr, "#32770", decoyTitle.c_str()), decoy);
    EXPECT_EQ(FindPageControl(nullptr, TEXT("SysListView32")), nullptr);
    EXPECT_EQ(FindPageControl(nullptr, TEXT("msctls_progress32")), nullptr);
    // A main window without a page: its own direct controls are not the page's.
    bare = TopLevel("no page");
    // The list hangs directly on the main window with no dialog between them, so the lookup must
    // fail at the page step and not fall back to the window's own children.
    List(bare);
    EXPECT_EQ(FindPageControl(bare, TEXT("SysListView32")), nullptr);
    EXPECT_EQ(FindPageControl(decoy, TEXT("SysListView32")), nullptr);
    (void)decoyList;
}

TEST_F(PageWindows, DetailItemIsTheRecordOfEveryInsertion)
{
    EXPECT_EQ(DetailItem.mask, static_cast<UINT>(LVIF_TEXT));
    EXPECT_EQ(DetailItem.iSubItem, 0);
    EXPECT_EQ(DetailItem.state, 0u);
    EXPECT_EQ(DetailItem.stateMask, 0u);
    EXPECT_EQ(DetailItem.cchTextMax, 1024);
    EXPECT_EQ(DetailItem.iImage, 0);
    EXPECT_EQ(DetailItem.lParam, 0);
    EXPECT_EQ(DetailItem.iIndent, 0);
    InsertDetailItem(list, TEXT("one"));
    InsertDetailItem(list, TEXT("two"));
    // An insertion without a list is ignored, and the list still ends with two items.
    InsertDetailItem(nullptr, TEXT("nowhere"));
    EXPECT_EQ(Items(list), (std::vector<std::string>{"one", "two"}));
}

TEST_F(PageWindows, LinesPastTheTenThousandthStayInOrder)
{
    std::string text;
    for (int i = 0; i < 10020; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    HostString host = Host(text);
    // AddDetailLines writes into the text it is given, so it gets a modifiable, terminated copy
    // and not the string itself.
    std::vector<HostChar> writable(host.begin(), host.end());
    writable.push_back(0);
    AddDetailLines(list, writable.data());
    InsertDetailItem(list, TEXT("after"));
    std::vector<std::string> items = Items(list);
    // 10020 lines, then an empty item opened by the last line break, then "after" make 10022.
    ASSERT_EQ(items.size(), 10022u);
    for (int i = 0; i < 10020; ++i)
        ASSERT_EQ(items[i], "line " + std::to_string(i)) << i;
    EXPECT_EQ(items[10020], "");
    EXPECT_EQ(items[10021], "after");
}

TEST_F(PageWindows, AddDetailLinesSplitsAtEveryLineBreak)
{
    // CR LF counts as one break, and a CR or LF alone as one each, so "\n\r" makes two. The first
    // character of a break is overwritten with NUL, and the LF of a pair stays and is skipped:
    // "a\r\n\r\nb" becomes "a|\n|\nb". A text that ends with a break yields a last empty item, and
    // an empty text yields one empty item.
    struct Case {
        const char *text;
        std::vector<std::string> items;
        const char *after; // the text's bytes afterwards, NULs shown as '|'
    } cases[] = {
        {"", {""}, ""},
        {"abc", {"abc"}, "abc"},
        {"a\r\nb", {"a", "b"}, "a|\nb"},
        {"a\nb", {"a", "b"}, "a|b"},
        {"a\rb", {"a", "b"}, "a|b"},
        {"a\n\rb", {"a", "", "b"}, "a||b"},
        {"a\r\rb", {"a", "", "b"}, "a||b"},
        {"a\r\n\r\nb", {"a", "", "b"}, "a|\n|\nb"},
        {"a\r\n", {"a", ""}, "a|\n"},
        {"\n", {"", ""}, "|"},
    };
    for (const Case &c : cases) {
        // The cases share one list, so it is emptied before each of them.
        SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
        std::string text = c.text;
        HostString host = Host(text);
        std::vector<HostChar> writable(host.begin(), host.end());
        writable.push_back(0);
        AddDetailLines(list, writable.data());
        EXPECT_EQ(Items(list), c.items) << "text: " << testing::PrintToString(text);
        // The terminator added above is left out, so the bars stand only for characters
        // AddDetailLines overwrote.
        HostString after(writable.begin(), writable.end() - 1);
        for (HostChar &ch : after)
            if (ch == 0)
                ch = '|';
        EXPECT_EQ(after, Host(c.after)) << "text: " << testing::PrintToString(text);
    }
}

TEST_F(PageWindows, AddDetailLinesNeverCutsALine)
{
    // 3000 characters are well above the cchTextMax of 1024 in DetailItem, which therefore must
    // not limit what is inserted.
    std::string longLine(3000, 'w');
    HostString host = Host(longLine);
    std::vector<HostChar> writable(host.begin(), host.end());
    writable.push_back(0);
    AddDetailLines(list, writable.data());
    std::vector<std::string> items = Items(list);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], longLine);
}

TEST_F(PageWindows, ABlockOpenLongerThanABatchShowsItsLinesBeforeItEnds)
{
    DetailBlock block(list);
    TCHAR first[] = TEXT("first\r\n");
    block.AddLines(first);
    // Lets the open batch grow older than its time limit. The next AddLines then sends what was
    // collected along with its own line, with no Flush needed.
    Sleep(kBatchMilliseconds + 20);
    TCHAR second[] = TEXT("second");
    block.AddLines(second);
    // The empty item comes from the break at the end of the first text; "second" starts a new item
    // and does not continue it.
    EXPECT_EQ(Items(list), (std::vector<std::string>{"first", "", "second"}));
    TCHAR third[] = TEXT("third");
    block.AddLines(third);
    // The third line arrives in a fresh batch, so the test flushes before it looks at the list.
    block.Flush();
    EXPECT_EQ(Items(list), (std::vector<std::string>{"first", "", "second", "third"}));
}

TEST_F(PageWindows, AddDetailLinesWithoutListChangesTheTextOnly)
{
    TCHAR text[] = TEXT("x\r\ny");
    AddDetailLines(nullptr, text);
    // The length is given on both sides because the NUL in the middle would otherwise end the text
    // after "x". The breaks are marked even though there is no list to fill.
    EXPECT_EQ(HostString(text, 4), Host(std::string("x\0\ny", 4)));
}

} // namespace
