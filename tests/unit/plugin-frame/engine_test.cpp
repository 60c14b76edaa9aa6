// The engine binding and the texts the engine exports read: lookups on every call, the
// missing-function message, decimal values, the reset flag and the progress word.
#include <gtest/gtest.h>

#include "engine.h"
#include "frame.h"

#include <string>

namespace {

// The build passes Unix paths; under Wine they are reached through the Z: drive.
std::string WindowsPath(std::string path)
{
    // For example "/build/x.dll" becomes "Z:\build\x.dll".
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return "Z:" + path;
}

// Gives each test two loaded engine libraries, of which nosend lacks RevSendImm, and a variable
// block whose first slot receives the messages. A test picks a library by setting
// EngineConnection.library.
class Binding : public ::testing::Test {
protected:
    void SetUp() override
    {
        full = LoadLibraryA(WindowsPath(ZEZIRO_FULL).c_str());
        nosend = LoadLibraryA(WindowsPath(ZEZIRO_NOSEND).c_str());
        ASSERT_NE(full, nullptr);
        ASSERT_NE(nosend, nullptr);
        // The block holds 25 slots, so 25 * 1024 / 25 gives 1024 characters for one slot. There is
        // no stack, as these tests pop nothing.
        RecordFrame(sizeof vars / 25, vars, nullptr);
        // A known text in slot 0 lets a test tell a call that wrote no message from one that did.
        SetResult(0, "preset");
    }
    void TearDown() override
    {
        // The connection outlives the fixture, so it is cleared before the libraries are freed;
        // otherwise it would keep the handle of an unloaded module.
        EngineConnection.library = nullptr;
        FreeLibrary(full);
        FreeLibrary(nosend);
    }
    // Slot 0 starts at the beginning of the block, so reading up to the first NUL gives its text.
    std::string Result() const { return vars; }
    char vars[25 * 1024] = {};
    HMODULE full = nullptr, nosend = nullptr;
};

TEST_F(Binding, MissingFunctionWritesItsNameIntoResultAndGives2001)
{
    EngineConnection.library = nosend;
    RevHandle request = 0;
    int status = 0;
    EXPECT_EQ(RevSendImm(201, "command", 0, 0, &request, &status), 2001);
    EXPECT_EQ(Result(), "Function \"RevSendImm\" does not exist in ZEZIRO32.DLL");
    EXPECT_EQ(request, 0u);
}

TEST_F(Binding, EveryCallLooksTheFunctionUpAgain)
{
    RevHandle request = 0;
    int status = 0;
    EngineConnection.library = full;
    EXPECT_EQ(RevSendImm(201, "first", 0, 0, &request, &status), 0);
    EXPECT_NE(request, 0u);
    // A call that finds its function leaves slot 0 alone.
    EXPECT_EQ(Result(), "preset");
    // Only the library handle changes here. A function address remembered from the first call
    // would still succeed, and the 2001 below would not appear.
    EngineConnection.library = nosend;
    EXPECT_EQ(RevSendImm(201, "second", 0, 0, &request, &status), 2001);
    EXPECT_EQ(Result(), "Function \"RevSendImm\" does not exist in ZEZIRO32.DLL");
    EngineConnection.library = full;
    EXPECT_EQ(RevSendImm(201, "third", 0, 0, &request, &status), 0);
}

TEST_F(Binding, EveryWrapperOnALibraryWithoutIt)
{
    // kernel32 has none of the engine's functions.
    EngineConnection.library = GetModuleHandleA("kernel32.dll");
    RevHandle handle = 0;
    int status = 0;
    // The handle, status and buffer start with known values, so that the checks at the end can
    // show that a missing function leaves its output arguments untouched.
    char buffer[16] = "kept";
    // The wrappers run while this table is being built, and a braced list is evaluated from left
    // to right. The three column functions return 0 when missing, as their result is a value and
    // not a status; the others return 2001.
    struct Case {
        const char *name;
        long long got;
        long long expected;
    } cases[] = {
        {"RevInitializeApi", RevInitializeApi(), 2001},
        {"RevTerminateApi", RevTerminateApi(), 2001},
        {"RevCreateEngine", RevCreateEngine("e", "a", 65, 1, &handle), 2001},
        {"RevCloseEngine", RevCloseEngine(1), 2001},
        {"RevCreateQueue", RevCreateQueue(1, "q", "a", "u", "p", &handle), 2001},
        {"RevCloseQueue", RevCloseQueue(1), 2001},
        {"RevSendImm", RevSendImm(1, "c", 0, 0, &handle, &status), 2001},
        {"RevWait", RevWait(1, &status), 2001},
        {"RevEndRequest", RevEndRequest(1), 2001},
        {"RevGetNumberOfColumns", RevGetNumberOfColumns(1), 0},
        {"RevGetSizeOfColumn", RevGetSizeOfColumn(1, 1), 0},
        {"RevGetValueOfColumn", RevGetValueOfColumn(1, 1, buffer, sizeof buffer), 0},
    };
    // Each case ran its wrapper in order above; only the last message is left in $0.
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
    EXPECT_EQ(Result(), "Function \"RevGetValueOfColumn\" does not exist in ZEZIRO32.DLL");
    EXPECT_STREQ(buffer, "kept");
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(status, 0);
    EngineConnection.library = GetModuleHandleA("kernel32.dll");
    // A further failed call replaces the message of the one before it.
    RevCloseQueue(1);
    EXPECT_EQ(Result(), "Function \"RevCloseQueue\" does not exist in ZEZIRO32.DLL");
}

TEST_F(Binding, NoLibraryMeansNoFunction)
{
    EngineConnection.library = nullptr;
    EXPECT_EQ(RevInitializeApi(), 2001);
    EXPECT_EQ(Result(), "Function \"RevInitializeApi\" does not exist in ZEZIRO32.DLL");
}

TEST(EngineTexts, DecimalValue)
{
    // Leading white space is skipped, then one sign is accepted, then digits are read until
    // something else comes: "12abc" gives 12, while "- 3" and "--3" give 0. Values beyond an int
    // stop at its limits. The smallest int is written as -2147483647 - 1 because 2147483648 does
    // not fit an int.
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        {"", 0}, {"0", 0}, {"40", 40}, {" 7", 7}, {"\t\r\n 12", 12}, {"-1", -1}, {"+5", 5},
        {"abc", 0}, {"12abc", 12}, {"- 3", 0}, {"3 4", 3}, {"--3", 0}, {"007", 7},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"99999999999999999999", 2147483647}, {"-99999999999999999999", -2147483647 - 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DecimalValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(EngineTexts, ResetFlag)
{
    // The flag counts as set when its decimal value is not zero, so "2x" (2) and "-1" set it, and
    // "abc" and "-0" do not.
    struct Case {
        const char *flag;
        bool set;
    } cases[] = {{"", false}, {"0", false}, {"abc", false}, {" 0", false}, {"-0", false},
                 {"1", true}, {" 7", true}, {"-1", true}, {"2x", true}};
    for (const Case &c : cases)
        EXPECT_EQ(IsResetFlagSet(c.flag), c.set) << '"' << c.flag << '"';
}

TEST(EngineTexts, ProgressWordIgnoresOnlyAsciiCase)
{
    // 0xC9 is 'I' (0x49) with the top bit set. A comparison that dropped that bit would wrongly
    // take these two texts as equal. Length matters too, as the cases with one character more or
    // less show.
    struct Case {
        const char *text;
        bool equal;
    } cases[] = {{"Installing", true}, {"installing", true}, {"INSTALLING", true}, {"InStAlLiNg", true},
                 {"Installing ", false}, {"Installin", false}, {"", false}, {"Install\xC9ng", false},
                 {"\xC9nstalling", false}};
    for (const Case &c : cases)
        EXPECT_EQ(EqualsIgnoringAsciiCase(c.text, "Installing"), c.equal) << '"' << c.text << '"';
}

} // namespace
