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

TEST(InternetErrorText, ReplyIsQuotedOnlyWhereItAnswersTheFailedCommand)
{
    // Wine's tables have no text for these; Windows has, and then that text is shown. A refused
    // login's reply answers the login; for any other code the last reply is an earlier one
    // ("226 Transfer complete." of the store before a rename that got no answer).
    struct Case {
        DWORD code;
        const char *withReply;
        std::string withoutReply;
    } cases[] = {
        {ERROR_INTERNET_EXTENDED_ERROR, "530 Login incorrect.", "The server reported an error"},
        {ERROR_INTERNET_LOGIN_FAILURE, "530 Login incorrect.", "The login was refused"},
        {ERROR_INTERNET_TIMEOUT, "The operation timed out", "The operation timed out"},
        {ERROR_INTERNET_CONNECTION_ABORTED, "The connection with the server was ended",
         "The connection with the server was ended"},
        {12199, "Internet error 12199", "Internet error 12199"},
    };
    for (const Case &c : cases) {
        if (!WininetText(c.code).empty() || !SystemMessageText(c.code).empty())
            continue;
        std::string reply = c.code == ERROR_INTERNET_EXTENDED_ERROR || c.code == ERROR_INTERNET_LOGIN_FAILURE
                                ? "530 Login incorrect."
                                : "226 Transfer complete.";
        EXPECT_EQ(InternetErrorText(c.code, reply), c.withReply) << c.code;
        EXPECT_EQ(InternetErrorText(c.code, ""), c.withoutReply) << c.code;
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
