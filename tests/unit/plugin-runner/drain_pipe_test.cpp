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
        return DrainPipe(reader, output, heap);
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

TEST_F(DrainPipeTest, LineSplitAcrossTwoReadsBecomesTwoItems)
{
    Write("hel");
    EXPECT_FALSE(Drain(list));
    Write("lo\r\n");
    EXPECT_FALSE(Drain(list));
    // The second read ends with a line break, so it adds an empty item after its line.
    EXPECT_EQ(Items(), (Lines{"hel", "lo", ""}));
}

TEST_F(DrainPipeTest, TextEndsAtItsFirstZeroByte)
{
    Write(std::string("shown\0hidden", 12));
    EXPECT_FALSE(Drain(list));
    EXPECT_EQ(Items(), Lines{"shown"});
    EXPECT_EQ(Pending(), 0u);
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
