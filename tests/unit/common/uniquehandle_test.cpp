// The one owner of a handle: closed exactly once, whoever holds it last.
#include "uniquehandle.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

bool IsOpen(HANDLE handle)
{
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

HANDLE NewEvent()
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(event, nullptr);
    return event;
}

} // namespace

TEST(UniqueHandle, ClosesWhatItHoldsWhenItGoes)
{
    HANDLE raw = NewEvent();
    {
        UniqueHandle owner(raw);
        EXPECT_TRUE(owner.valid());
        EXPECT_EQ(owner.get(), raw);
    }
    EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueHandle, AMoveHandsOverOwnershipAndTheHandleIsClosedOnce)
{
    HANDLE raw = NewEvent();
    std::vector<UniqueHandle> owners;
    {
        UniqueHandle first(raw);
        UniqueHandle second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(first.get(), nullptr);
        owners.push_back(std::move(second)); // a container that grows moves its elements
        owners.emplace_back(NewEvent());
        owners.emplace_back(NewEvent());
    }
    EXPECT_TRUE(IsOpen(raw)); // the moved-from owners closed nothing
    UniqueHandle target(NewEvent());
    HANDLE replaced = target.get();
    target = std::move(owners[0]);
    EXPECT_FALSE(IsOpen(replaced)); // the assigned-to owner let go of its own handle
    EXPECT_EQ(target.get(), raw);
    owners.clear();
    EXPECT_TRUE(IsOpen(raw));
    target.reset();
    EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueHandle, ReleaseGivesTheHandleUpUnclosed)
{
    HANDLE raw = NewEvent();
    {
        UniqueHandle owner(raw);
        EXPECT_EQ(owner.release(), raw);
        EXPECT_FALSE(owner.valid());
    }
    EXPECT_TRUE(IsOpen(raw));
    CloseHandle(raw);
}

TEST(UniqueHandle, ResetClosesTheOldHandleAndTakesTheNew)
{
    HANDLE first = NewEvent(), second = NewEvent();
    UniqueHandle owner(first);
    EXPECT_TRUE(owner.reset(second));
    EXPECT_FALSE(IsOpen(first));
    EXPECT_EQ(owner.get(), second);
    EXPECT_TRUE(owner.reset(second)); // the same handle again: kept open
    EXPECT_TRUE(IsOpen(second));
}

// Each kind knows its own "none": a file handle's is INVALID_HANDLE_VALUE, which CreateFile
// gives on failure; a kernel object's is NULL. Neither is ever closed.
TEST(UniqueHandle, EachKindHasItsOwnInvalidValue)
{
    UniqueFileHandle missing(CreateFileA("no such directory\\no such file", GENERIC_READ, 0, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(missing.valid());
    EXPECT_EQ(missing.get(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(missing.reset());
    EXPECT_EQ(UniqueFileHandle().get(), INVALID_HANDLE_VALUE);

    UniqueHandle none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.get(), nullptr);

    // put() is where a creating call writes its handle; what was held goes first.
    HANDLE read = nullptr;
    UniqueHandle write(NewEvent());
    HANDLE before = write.get();
    HANDLE *slot = write.put();
    EXPECT_FALSE(IsOpen(before)); // looked at before the pipe may take the freed value
    EXPECT_FALSE(write.valid());
    ASSERT_TRUE(CreatePipe(&read, slot, nullptr, 0));
    EXPECT_TRUE(write.valid());
    UniqueHandle readEnd(read);
}
