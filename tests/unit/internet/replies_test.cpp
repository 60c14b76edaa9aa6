// The protocol's pure parts: replies read, active-mode arguments written, and the server's
// address and port as the FTP switch names them.
#include "replies.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseFtpAddress, HostPortAndIpv6Literals)
{
    struct Case {
        const char *text;
        const char *host; // nullptr: refused
        unsigned short port;
    } cases[] = {
        {"ftp.example.com", "ftp.example.com", 21},
        {"ftp.example.com:2121", "ftp.example.com", 2121},
        {"127.0.0.1:65535", "127.0.0.1", 65535},
        {"[::1]", "::1", 21},
        {"[::1]:2121", "::1", 2121},
        {"[fe80::1%4]:21", "fe80::1%4", 21},
        {"::1", "::1", 21},               // a bare IPv6 literal: no port can follow it
        {"2001:db8::21", "2001:db8::21", 21},
        {"", nullptr, 0},
        {"host:", nullptr, 0},
        {"host:0", nullptr, 0},
        {"host:65536", nullptr, 0},
        {"host:21x", nullptr, 0},
        {"host:+21", nullptr, 0},
        {":21", nullptr, 0},
        {"[::1", nullptr, 0},
        {"[::1]2121", nullptr, 0},
        {"[::1]:", nullptr, 0},
        {"[]:21", nullptr, 0},
        {"[host]:21", nullptr, 0},
        {"ftp.example.com/dir", nullptr, 0},
    };
    for (const Case &c : cases) {
        std::string host = "untouched", why;
        unsigned short port = 7;
        bool parsed = ParseFtpAddress(c.text, host, port, why);
        EXPECT_EQ(parsed, c.host != nullptr) << c.text;
        if (c.host != nullptr) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_EQ(host, "untouched") << c.text;
            EXPECT_EQ(port, 7) << c.text;
            EXPECT_FALSE(why.empty()) << c.text;
        }
    }
}

TEST(Replies, PassiveAndExtendedPassivePorts)
{
    struct Case {
        const char *reply;
        bool extended;
        unsigned short port; // 0: no port in it
    } cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,4,1).", false, 1025},
        {"227 Entering Passive Mode 10,0,0,5,195,80", false, 50000}, // no parentheses
        {"227 Entering Passive Mode (127,0,0,1,256,1).", false, 0},
        {"227 Entering Passive Mode (127,0,0,1,0,0).", false, 0},
        {"229 Entering Extended Passive Mode (|||6446|)", true, 6446},
        {"229 Entering Extended Passive Mode (!!!6446!)", true, 6446},
        {"229 Entering Extended Passive Mode (|||0|)", true, 0},
        {"229 Entering Extended Passive Mode (|||70000|)", true, 0},
        {"229 Entering Extended Passive Mode (||6446|)", true, 0},
        {"229 Entering Extended Passive Mode (|||6446)", true, 0},
    };
    for (const Case &c : cases) {
        unsigned short port = 0;
        bool parsed = c.extended ? ExtendedPassivePort(c.reply, port) : PassivePort(c.reply, port);
        EXPECT_EQ(parsed, c.port != 0) << c.reply;
        if (parsed) {
            EXPECT_EQ(port, c.port) << c.reply;
        }
    }
}

TEST(Replies, ActiveModeArguments)
{
    EXPECT_EQ(PortArgument("127.0.0.1", 1025), "127,0,0,1,4,1");
    EXPECT_EQ(ExtendedPortArgument(true, "::1", 50000), "|2|::1|50000|");
    EXPECT_EQ(ExtendedPortArgument(false, "10.0.0.5", 21), "|1|10.0.0.5|21|");
}

TEST(Replies, CodesDirectoriesFeaturesAndSizes)
{
    EXPECT_EQ(ReplyCode("226 Transfer complete."), 226);
    EXPECT_EQ(ReplyCode("211-Features:\r\n SIZE\r\n211 End"), 211);
    EXPECT_EQ(ReplyCode("nonsense"), 0);
    std::string directory;
    EXPECT_TRUE(QuotedDirectory("257 \"/home/a \"\"b\"\"\" is the current directory", directory));
    EXPECT_EQ(directory, "/home/a \"b\"");
    EXPECT_FALSE(QuotedDirectory("257 no quotes", directory));
    const std::string feat = "211-Features:\r\n EPSV\r\n MLST type*;size*;modify*;\r\n SIZE\r\n211 End";
    EXPECT_TRUE(HasFeature(feat, "MLST"));
    EXPECT_TRUE(HasFeature(feat, "size"));
    EXPECT_FALSE(HasFeature(feat, "MDTM"));
    EXPECT_FALSE(HasFeature(feat, "Features:")); // the first line is no feature
    unsigned long long size = 0;
    EXPECT_TRUE(SizeOfReply("213 200179", size));
    EXPECT_EQ(size, 200179u);
    EXPECT_TRUE(SizeOfReply("213 5000000000", size));
    EXPECT_EQ(size, 5000000000ULL);
    EXPECT_FALSE(SizeOfReply("550 Could not get file size.", size));
    EXPECT_FALSE(SizeOfReply("213 12x", size));
    EXPECT_FALSE(SizeOfReply("213 ", size));
}

} // namespace
