// DrainPipe against real anonymous pipes and a real list view, read back item by item.
#include "exec_drain.h"
#include "frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class DrainPipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitCommonControls();
        list = CreateWindowA("SysListView32", "", WS_POPUP | LVS_LIST, 0, 0, 200, 200, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
    }

    void TearDown() override
    {
        if (reader != nullptr)
            CloseHandle(reader);
        if (writer != nullptr)
            CloseHandle(writer);
        DestroyWindow(list);
    }

    void Write(const std::string &bytes)
    {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(writer, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ASSERT_EQ(written, bytes.size());
    }

    void CloseWriter()
    {
        CloseHandle(writer);
        writer = nullptr;
    }

    std::vector<std::string> Items()
    {
        std::vector<std::string> items;
        int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            char text[1024] = {};
            LVITEMA item = {};
            item.iSubItem = 0;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            SendMessageA(list, LVM_GETITEMTEXTA, i, reinterpret_cast<LPARAM>(&item));
            items.push_back(text);
        }
        return items;
    }

    bool Drain(HWND target, HANDLE heap = GetProcessHeap())
    {
        ConsoleOutput output(target);
        bool failed = DrainPipe(reader, output, heap);
        output.EndLine(true);
        return failed;
    }

    DWORD Pending()
    {
        DWORD available = 0;
        PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr);
        return available;
    }

    HWND list = nullptr;
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(DrainPipeTest, EmptyPipeWithAWriterIsNoFailureAndAddsNothing)
{
    EXPECT_FALSE(Drain(list));
    EXPECT_EQ(Items(), Lines{});
}

TEST_F(DrainPipeTest, ClosedChildSideIsTheEndOfOutputNotAFailure)
{
    Write("one\r\ntwo\nthree");
    CloseWriter();
    EXPECT_FALSE(Drain(list));
    EXPECT_EQ(Items(), (Lines{"one", "two", "three"}));
}

// The output's lines whatever the reads cut them into: each piece is one read drained, and the
// child's end (EndLine) closes the table's run.
TEST_F(DrainPipeTest, LinesStayWholeAcrossReadsAndALineBreakAloneAddsNothing)
{
    struct Case {
        std::vector<std::string> reads;
        Lines items;
    } cases[] = {
        {{"hel", "lo\r\n"}, {"hello"}},
        {{"row 16", "4\r\nrow 165\r\n"}, {"row 164", "row 165"}},
        {{"a\r", "\nb\r\n"}, {"a", "b"}},     // CR LF cut in two is one line break
        {{"a\r\n"}, {"a"}},                     // no empty item after the last line
        {{"a\r\n\r\nb\n"}, {"a", "", "b"}},   // an empty line the child writes stays
        {{"prompt? "}, {"prompt? "}},            // an unfinished line shows at the end
        {{"\r\n"}, {""}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
        ConsoleOutput output(list);
        for (const std::string &read : c.reads) {
            Write(read);
            EXPECT_FALSE(DrainPipe(reader, output));
        }
        output.EndLine(true);
        EXPECT_EQ(Items(), c.items) << ::testing::PrintToString(c.reads);
    }
}

TEST_F(DrainPipeTest, AQuietUnfinishedLineShowsAndTheRestIsTheNextItem)
{
    ConsoleOutput output(list);
    Write("name? ");
    EXPECT_FALSE(DrainPipe(reader, output));
    EXPECT_TRUE(output.Holding());
    EXPECT_EQ(Items(), Lines{});
    output.EndLine(false); // what the runner calls once the child has been quiet a while
    EXPECT_FALSE(output.Holding());
    EXPECT_EQ(Items(), Lines{"name? "});
    Write("answer\r\n");
    EXPECT_FALSE(DrainPipe(reader, output));
    output.EndLine(true);
    EXPECT_EQ(Items(), (Lines{"name? ", "answer"}));
}

// A line shown unfinished because the child was quiet, then its line break: the break adds no
// empty item (a busy machine can hold a child between a line's text and its break).
TEST_F(DrainPipeTest, TheBreakOfALineShownWhileQuietAddsNoItem)
{
    struct Case {
        std::string after;
        Lines items;
    } cases[] = {
        {"\r\nrow 605\r\n", {"row 604", "row 605"}},
        {"\r", {"row 604"}},
        {"\n", {"row 604"}},
        {"\r\n\r\nrow 605\n", {"row 604", "", "row 605"}}, // the empty line after it stays
        {"5\r\n", {"row 604", "5"}},                      // text that follows is an item of its own
    };
    for (const Case &c : cases) {
        SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
        ConsoleOutput output(list);
        Write("row 604");
        EXPECT_FALSE(DrainPipe(reader, output));
        output.EndLine(false);
        Write(c.after);
        EXPECT_FALSE(DrainPipe(reader, output));
        output.EndLine(true);
        EXPECT_EQ(Items(), c.items) << ::testing::PrintToString(c.after);
    }
}

// Zero bytes are dropped and never end the text; output that is UTF-16 (a byte order mark, or
// every second byte zero as "cmd /u" writes) is read as such.
TEST_F(DrainPipeTest, NothingAfterAZeroByteIsLost)
{
    struct Case {
        std::string bytes;
        Lines items;
    } cases[] = {
        {std::string("A\0BC\r\nDE\r\n", 10), {"ABC", "DE"}},
        {std::string("shown\0hidden", 12), {"shownhidden"}},
        {std::string("h\0e\0l\0l\0o\0 \0w\0\r\0\n\0s\0e\0c\0\r\0\n\0", 28), {"hello w", "sec"}},
        {std::string("\xFF\xFEo\0k\0\r\0\n\0", 10), {"ok"}},
        {std::string("\0\0\0x", 4), {"x"}},
    };
    for (const Case &c : cases) {
        SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
        Write(c.bytes);
        EXPECT_FALSE(Drain(list));
        EXPECT_EQ(Items(), c.items);
        EXPECT_EQ(Pending(), 0u);
    }
}

TEST_F(DrainPipeTest, Utf16CutAnywhereBetweenReadsStaysWhole)
{
    const std::string wide("o\0n\0e\0\r\0\n\0t\0w\0o\0\r\0\n\0", 20);
    for (size_t cut = 1; cut < wide.size(); ++cut) {
        SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
        ConsoleOutput output(list);
        Write(wide.substr(0, cut));
        EXPECT_FALSE(DrainPipe(reader, output));
        Write(wide.substr(cut));
        EXPECT_FALSE(DrainPipe(reader, output));
        output.EndLine(true);
        EXPECT_EQ(Items(), (Lines{"one", "two"})) << "cut after byte " << cut;
    }
}

TEST_F(DrainPipeTest, NoListReadsAndDropsTheOutput)
{
    Write("dropped\n");
    EXPECT_FALSE(Drain(nullptr));
    EXPECT_EQ(Pending(), 0u);
}

TEST_F(DrainPipeTest, AHandleThatIsNoPipeIsAFailure)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ConsoleOutput output(list);
    EXPECT_TRUE(DrainPipe(event, output));
    CloseHandle(event);
    EXPECT_EQ(Items(), Lines{});
}

TEST_F(DrainPipeTest, ReadBufferThatCannotBeAllocatedIsAFailure)
{
    // A fixed-size heap used up to the last byte: no read buffer can come from it.
    HANDLE heap = HeapCreate(0, 0x10000, 0x10000);
    ASSERT_NE(heap, nullptr);
    while (HeapAlloc(heap, 0, 16) != nullptr) {
    }
    Write("never read\n");
    EXPECT_TRUE(Drain(list, heap));
    EXPECT_EQ(Items(), Lines{});
    EXPECT_EQ(Pending(), 11u);
    HeapDestroy(heap);
}
