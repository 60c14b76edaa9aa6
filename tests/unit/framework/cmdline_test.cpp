/*
 * Checks how ParseArguments turns an argument vector into calls of ParseParam. Parse passes it
 * writable strings, and Recorder writes each call down as one text, so a single comparison covers
 * kind, content, order and the last mark.
 */
#include "cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Recorder : CCommandLineInfo {
    std::vector<std::string> seen;
    void ParseParam(const char *param, BOOL isSwitch, BOOL isLast) override
    {
        seen.push_back(std::string(isSwitch ? "S:" : "P:") + param + (isLast ? "|last" : ""));
    }
};

std::vector<std::string> Parse(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    Recorder r;
    ParseArguments(static_cast<int>(argv.size()), argv.data(), r);
    return r.seen;
}

} // namespace

TEST(ParseArguments, StripsOneSwitchCharacterAndSkipsTheProgramName)
{
    EXPECT_EQ(Parse({"prog"}), std::vector<std::string>{});
    EXPECT_EQ(Parse({"prog", "/ZIP=a", "-n", "plain"}),
              (std::vector<std::string>{"S:ZIP=a", "S:n", "P:plain|last"}));
    // Only the first character is stripped, so "//x" gives "/x"; a lone "/" is a switch with empty
    // text.
    EXPECT_EQ(Parse({"prog", "//x", "-/y", "/"}), (std::vector<std::string>{"S:/x", "S:/y", "S:|last"}));
    EXPECT_EQ(Parse({"prog", ""}), (std::vector<std::string>{"P:|last"}));
}
