#include "frame.h"
#include "splice.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <string>

namespace {

std::string Splice(const std::string &source, const std::string &start, const std::string &third,
                   const std::string &replacement)
{
    char result[kStringBuffer] = {};
    SpliceString(source.c_str(), start.c_str(), third.c_str(), replacement.c_str(), result);
    return result;
}

struct SpliceCase {
    const char *source;
    const char *start;
    const char *third;
    const char *replacement;
    const char *result;
};

const SpliceCase kSpliceCases[] = {
    // The worked examples.
    {"Hello World", "7", "5", "There", "Hello There"},
    {"Hello World", "0", "5", "Howdy", "Howdy World"},
    {"Hello World", "-5", "2", "XY", "Hello XYrld"},
    {"Hello World", "7", "99", "There", "Hello There"},
    {"Hello World", "7", "-2", "There", "Hello World"},
    {"Hello World", "7", "0", "There", "Hello World"},
    {"name=value;rest", "6", ";", "X", "name=X;rest"},
    {"name=value;rest", "6", "f;", "X", "name=X;rest"},
    {"data/logs/app.txt", "-1", "b/", "new.log", "data/logs/new.log"},
    {"abc", "2", "bz", "X", "Xc"},
    {"abc", "2", "fz", "X", "aX"},
    {"a-b-c", "3", "-", "X", "a-X-c"},
    {"a-b-c", "4", "b-", "X", "a-b-c"},
    {"abc", "2", "b", "X", "abc"},
    {"abc", "9", "1", "X", "abX"},
    {"abc", "-9", "1", "X", "Xbc"},
    {"abc", "x", "1", "X", "Xbc"},
    // An empty source gives an empty result whatever the rest.
    {"", "1", "1", "X", ""},
    {"", "-1", "b/", "X", ""},
    {"", "", "", "", ""},
    // An empty third argument gives the source.
    {"Hello World", "1", "", "X", "Hello World"},
    // A lone sign is a delimiter searched forwards.
    {"a-b", "1", "-", "X", "X-b"},
    {"a+b", "1", "+", "X", "X+b"},
    // White space before the digits keeps a length numeric; a vertical tab does not.
    {"abcdef", "2", "  3", "X", "aXef"},
    {"abcdef", "2", "\t\r\n+3", "X", "aXef"},
    {"ab\vcd", "1", "\v3", "X", "X\vcd"},
    // ...while the start position skips every kind of white space.
    {"abc", "\v\f2", "1", "X", "aXc"},
    {"abc", " +2", "1", "X", "aXc"},
    {"abc", " -1", "1", "X", "abX"},
    {"abc", "2xyz", "1", "X", "aXc"},
    // Searches that find nothing run to the first character or to the end.
    {"abcdef", "4", "bz", "X", "Xef"},
    {"abcdef", "3", "fz", "X", "abX"},
    {"abcdef", "3", "z", "X", "abX"},
    // Found delimiters stay; the character at the start index goes.
    {"a/b/c", "4", "b/", "X", "a/b/c"},
    {"a/bc/d", "4", "B/", "X", "a/X/d"},
    {"key=val", "5", "F=", "X", "key=X"},
    // A lone letter is searched as itself; case matters.
    {"abc", "1", "f", "X", "X"},
    {"aBc", "1", "B", "X", "XBc"},
    {"aBc", "1", "b", "X", "X"},
    // Only the first two characters of a delimiter count.
    {"a;b,c", "1", "f;xyz", "X", "X;b,c"},
    {"a;b,c", "1", ";,", "X", "X;b,c"},
    // An empty replacement deletes the stretch.
    {"Hello World", "6", "1", "", "HelloWorld"},
    {"name=value;rest", "6", ";", "", "name=;rest"},
    // Numbers beyond the signed 32-bit range stop at its ends.
    {"abc", "99999999999", "1", "X", "abX"},
    {"abc", "-99999999999", "1", "X", "Xbc"},
    {"abc", "2147483648", "1", "X", "abX"},
    {"abc", "-2147483649", "1", "X", "Xbc"},
    {"abc", "2", "2147483647", "X", "aX"},
    {"abc", "2", "4294967297", "X", "aX"},
    {"abc", "2", "99999999999999999999", "X", "aX"},
    {"abc", "2", "-99999999999", "X", "abc"},
};

} // namespace

TEST(SpliceString, TableOfCases)
{
    for (const SpliceCase &c : kSpliceCases) {
        SCOPED_TRACE(std::string(c.source) + " | " + c.start + " | " + c.third + " | " + c.replacement);
        EXPECT_EQ(Splice(c.source, c.start, c.third, c.replacement), c.result);
    }
}

TEST(SpliceString, ResultLongerThan1023IsCutThere)
{
    const std::string source(1000, 'a');
    const std::string replacement(100, 'b');
    std::string expected = replacement + std::string(999, 'a');
    expected.resize(1023);
    EXPECT_EQ(Splice(source, "1", "1", replacement), expected);

    const std::string full(1023, 'c');
    EXPECT_EQ(Splice(full, "-1", "1", "XY"), std::string(1022, 'c') + "X");
    EXPECT_EQ(Splice(full, "1", "", "XY"), full);
}

TEST(ReadNumber, TableOfTexts)
{
    struct {
        const char *text;
        int value;
    } cases[] = {
        {"", 0},           {"abc", 0},          {"12", 12},
        {"+12", 12},       {"-12", -12},        {" \t\n\v\f\r7", 7},
        {"12abc", 12},     {"00012", 12},       {"--1", 0},
        {"+-1", 0},        {"- 5", 0},          {"-0", 0},
        {"2147483647", INT_MAX},                {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},               {"-2147483649", INT_MIN},
        {"99999999999999999999999", INT_MAX},   {"-99999999999999999999999", INT_MIN},
    };
    for (auto c : cases)
        EXPECT_EQ(ReadNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(IsNumeric, TableOfTexts)
{
    struct {
        const char *text;
        bool numeric;
    } cases[] = {
        {"5", true},     {" 5", true},   {"\t\r\n5", true}, {"+5", true},  {"-5", true},
        {"5a", true},    {"  -0", true}, {"\v5", false},    {"\f5", false}, {"+-5", false},
        {"-", false},    {"+", false},   {"", false},       {"a5", false}, {"- 5", false},
        {"b/", false},
    };
    for (auto c : cases)
        EXPECT_EQ(IsNumeric(c.text), c.numeric) << '"' << c.text << '"';
}
