// The conversions at the plug-in's edges, built with the character type of the test executable:
// what the engine library, the firewall and the detail list receive.
#include <gtest/gtest.h>

#include "engine.h"
#include "text.h"

#include <string>

namespace {

typedef std::basic_string<TCHAR> Text;

#ifdef UNICODE
// The ANSI code page's bytes of a UTF-16 text (as the test's expectation; best fit off).
std::string InAnsiCodePage(const std::wstring &wide)
{
    char bytes[4096] = {};
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, bytes, sizeof bytes, nullptr, nullptr);
    return bytes;
}
#endif

bool AnsiCodePageIs1252()
{
    return GetACP() == 1252;
}

TEST(WideFromText, FirewallReceivesTheCharactersTheScriptMeant)
{
    WCHAR wide[kStringBuffer];
    wmemset(wide, 0xFFFF, kStringBuffer);
#ifdef UNICODE
    // Cyrillic, a typographic apostrophe, CJK and a surrogate pair go as given.
    std::wstring path = L"C:\\\u041F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u044B\\it\u2019s \u6771\u4EAC\\\U0001F600.exe";
    WideFromText(path.c_str(), wide);
    EXPECT_EQ(std::wstring(wide), path);
#else
    if (!AnsiCodePageIs1252())
        GTEST_SKIP() << "ANSI code page " << GetACP();
    // cp1252 bytes 0x80..0x9F are letters and punctuation far from U+0080..U+009F.
    char bytes[] = "\x80\x82\x85\x8A\x91\x92\x99\x9C\x9F\xE9";
    WideFromText(bytes, wide);
    EXPECT_EQ(std::wstring(wide), L"\u20AC\u201A\u2026\u0160\u2018\u2019\u2122\u0153\u0178\u00E9");
#endif
}

TEST(AnsiFromText, EngineReceivesTheAnsiCodePage)
{
    char ansi[kStringBuffer + 16];
    memset(ansi, 'Z', sizeof ansi);
#ifdef UNICODE
    std::wstring text = L"caf\u00E9 \u20AC \u041C\u0438\u0440 \U0001F600";
    AnsiFromText(text.c_str(), ansi);
    EXPECT_EQ(std::string(ansi), InAnsiCodePage(text));
    if (AnsiCodePageIs1252()) {
        EXPECT_EQ(std::string(ansi).substr(0, 12), "caf\xE9 \x80 ??? ?") << "no look-alikes, only '?'";
    }
#else
    AnsiFromText("caf\xE9 \x80", ansi);
    EXPECT_EQ(std::string(ansi), "caf\xE9 \x80");
#endif
}

TEST(AnsiFromText, CutsTo1023Bytes)
{
    char ansi[kStringBuffer + 16];
    memset(ansi, 'Z', sizeof ansi);
    Text text(1500, 'x');
    AnsiFromText(text.c_str(), ansi);
    EXPECT_EQ(std::string(ansi), std::string(1023, 'x'));
    EXPECT_EQ(ansi[1024], 'Z');
}

TEST(TextFromAnsi, ReplyTextsComeBackFromTheAnsiCodePage)
{
    if (!AnsiCodePageIs1252())
        GTEST_SKIP() << "ANSI code page " << GetACP();
    TCHAR text[kStringBuffer];
    TextFromAnsi("\x80 caf\xE9", text);
#ifdef UNICODE
    EXPECT_EQ(Text(text), L"\u20AC caf\u00E9");
#else
    EXPECT_EQ(Text(text), "\x80 caf\xE9");
#endif
}

TEST(DecodeBytes, ConsoleOutputInTheOemCodePage)
{
    WCHAR wide[16];
    EXPECT_EQ(DecodeBytes(437, "\x80\x81\x82\xE1", 4, wide), 4);
    EXPECT_EQ(std::wstring(wide), L"\u00C7\u00FC\u00E9\u00DF");
    EXPECT_EQ(DecodeBytes(437, "", 0, wide), 0);
    EXPECT_EQ(wide[0], L'\0');
}

TEST(DecimalValue, ReadsTheBuildsCharacters)
{
    EXPECT_EQ(DecimalValue(TEXT(" -12x")), -12);
    EXPECT_TRUE(IsResetFlagSet(TEXT(" 7")));
    EXPECT_FALSE(IsResetFlagSet(TEXT("abc")));
}

} // namespace
