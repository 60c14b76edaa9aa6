// The texts a person sees when an upload fails, as WinInet and the system here provide them.
#include "internet.h"

#include <gtest/gtest.h>

namespace {

std::string WininetText(DWORD code)
{
    return SystemMessageText(code, LoadLibraryA("wininet.dll"));
}

TEST(InternetErrorText, ServerReportedErrorShowsTheServersReply)
{
    EXPECT_EQ(InternetErrorText(ERROR_INTERNET_EXTENDED_ERROR, "550 backups: Permission denied."),
              "550 backups: Permission denied.");
}

TEST(InternetErrorText, CodesWithoutAnyTextFallBackToTheReplyThenToTheNumber)
{
    // Wine's tables have no text for these; Windows has, and then that text is shown.
    for (DWORD code : {DWORD(ERROR_INTERNET_EXTENDED_ERROR), DWORD(ERROR_INTERNET_LOGIN_FAILURE), DWORD(12199)}) {
        if (!WininetText(code).empty() || !SystemMessageText(code).empty())
            continue;
        EXPECT_EQ(InternetErrorText(code, "530 Login incorrect."), "530 Login incorrect.") << code;
        EXPECT_EQ(InternetErrorText(code, ""), "Internet error " + std::to_string(code)) << code;
    }
}

TEST(InternetErrorText, WininetTextComesBeforeTheServersReply)
{
    DWORD code = ERROR_INTERNET_NAME_NOT_RESOLVED;
    std::string text = WininetText(code);
    if (text.empty())
        GTEST_SKIP() << "no WinInet text for " << code << " here";
    EXPECT_EQ(InternetErrorText(code, "220 ready"), text);
}

TEST(InternetErrorText, DroppedDataConnectionGetsTheSystemsText)
{
    std::string text = InternetErrorText(WSAECONNRESET, "");
    EXPECT_EQ(text, SystemMessageText(WSAECONNRESET));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("Internet error"), std::string::npos);
}

TEST(CInternetException, DescriptionIsCutToTheBuffer)
{
    CInternetException error(ERROR_INTERNET_EXTENDED_ERROR, std::string(400, 'x'));
    char text[254];
    ASSERT_TRUE(error.GetErrorMessage(text, sizeof text));
    EXPECT_EQ(std::string(text), std::string(253, 'x'));
}

} // namespace
