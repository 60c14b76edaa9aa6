#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Fields(const char *text)
{
    CStringArray a;
    a.Add("stale");
    SplitString(text, '=', a);
    std::vector<std::string> out;
    for (int i = 0; i < a.GetSize(); ++i)
        out.push_back(a[i].Str());
    return out;
}

CBackupCommandLineInfo Parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "vaultkeep.exe");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    CBackupCommandLineInfo info;
    ParseArguments(static_cast<int>(argv.size()), argv.data(), info);
    return info;
}

// The options as one comparable text: flags, then every string in declared order.
std::string Dump(const CBackupCommandLineInfo &o)
{
    return std::string(o.m_bApp ? "A" : "-") + (o.m_bHide ? "H" : "-") + (o.m_bShutdown ? "S" : "-") +
           "|files=" + o.m_strFiles.Str() + "|ftp=" + o.m_strFtp.Str() + "|un=" + o.m_strUser.Str() +
           "|pw=" + o.m_strPassword.Str() + "|dir=" + o.m_strDir.Str() + "|ini=" + o.m_strIni.Str() +
           "|zip=" + o.m_strZip.Str() + "|zippw=" + o.m_strZipPassword.Str();
}

const char kDefaults[] = "--S|files=|ftp=|un=|pw=|dir=|ini=|zip=|zippw=";

} // namespace

TEST(SplitString, EveryDelimiterMakesOneMoreField)
{
    using F = std::vector<std::string>;
    EXPECT_EQ(Fields(""), F{});
    EXPECT_EQ(Fields("a"), F{"a"});
    EXPECT_EQ(Fields("a="), (F{"a", ""}));
    EXPECT_EQ(Fields("=a"), (F{"", "a"}));
    EXPECT_EQ(Fields("a==b"), (F{"a", "", "b"}));
    EXPECT_EQ(Fields("="), (F{"", ""}));
    EXPECT_EQ(Fields("ZIP=a=b"), (F{"ZIP", "a", "b"}));
    EXPECT_EQ(Fields(" a = b "), (F{" a ", " b "}));
}

TEST(CStringArgs, GetAtOutsideTheFieldsIsEmpty)
{
    CStringArgs empty("", '=');
    EXPECT_EQ(empty.GetSize(), 0);
    EXPECT_EQ(empty.GetAt(0), "");
    CStringArgs args("a=b", '=');
    EXPECT_EQ(args.GetAt(0), "a");
    EXPECT_EQ(args.GetAt(1), "b");
    EXPECT_EQ(args.GetAt(-1), "");
    EXPECT_EQ(args.GetAt(2), "");
    EXPECT_STREQ(args.GetRuntimeClass()->m_lpszClassName, "CStringArgs");
    EXPECT_TRUE(args.IsKindOf(RUNTIME_CLASS(CObject)));
}

TEST(ParseParam, FillsTheOptions)
{
    struct Case {
        std::vector<std::string> args;
        std::string options;
    } cases[] = {
        {{}, kDefaults},
        {{"/INI=a.ini", "/ZIP=D:\\b.zip", "/ZIPPW=pw", "/FTP=host", "/UN=u", "/PW=p", "/DIR=d", "/FILES=l.txt"},
         "--S|files=l.txt|ftp=host|un=u|pw=p|dir=d|ini=a.ini|zip=D:\\b.zip|zippw=pw"},
        {{"/zip=x.zip"}, "--S|files=|ftp=|un=|pw=|dir=|ini=|zip=x.zip|zippw="},
        {{"-ZiP=x.zip"}, "--S|files=|ftp=|un=|pw=|dir=|ini=|zip=x.zip|zippw="},
        {{"ZIP=x.zip"}, kDefaults},
        {{"/ZIP=a=b"}, "--S|files=|ftp=|un=|pw=|dir=|ini=|zip=a|zippw="},
        {{"/ZIP=x.zip", "/ZIP"}, kDefaults},
        {{"/ZIP=x.zip", "/ZIP="}, kDefaults},
        {{"/ZIP=x.zip", "/ZIP=y.zip"}, "--S|files=|ftp=|un=|pw=|dir=|ini=|zip=y.zip|zippw="},
        {{"/N=0"}, "---|files=|ftp=|un=|pw=|dir=|ini=|zip=|zippw="},
        {{"/APP=0", "/h"}, "AHS|files=|ftp=|un=|pw=|dir=|ini=|zip=|zippw="},
        {{"/", "/=x", "/NOPE=1", "-", "/ZIP =x", "/ZIPX=1"}, kDefaults},
        {{"/ZIP= spaced name.zip "}, "--S|files=|ftp=|un=|pw=|dir=|ini=|zip= spaced name.zip |zippw="},
        {{"/PW=a=b", "/ZIPPW=s=t"}, "--S|files=|ftp=|un=|pw=a|dir=|ini=|zip=|zippw=s"},
        {{"/n", "/N", "/app", "/App"}, "A--|files=|ftp=|un=|pw=|dir=|ini=|zip=|zippw="},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (auto &a : c.args)
            joined += a + " ";
        EXPECT_EQ(Dump(Parse(c.args)), c.options) << "arguments: " << joined;
    }
}

TEST(ParseParam, ZipAesIsAFlagThatOnlySwitchesOn)
{
    struct Case {
        std::vector<std::string> args;
        bool aes;
    } cases[] = {
        {{}, false},
        {{"/ZIPAES"}, true},
        {{"-zipaes=0"}, true},
        {{"/ZipAes", "/ZIPAES="}, true},
        {{"ZIPAES"}, false},
        {{"/ZIPAES ", "/ZIP=AES", "/ZIPPW=AES"}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Parse(c.args).m_bZipAes, c.aes) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(Dump(Parse({"/ZIPAES", "/ZIPPW=pw"})), "--S|files=|ftp=|un=|pw=|dir=|ini=|zip=|zippw=pw");
}

TEST(ParseParam, LogAndQuietSwitches)
{
    struct Case {
        std::vector<std::string> args;
        std::string log;
        bool quiet;
    } cases[] = {
        {{}, "", false},
        {{"/LOG=run.log", "/Q"}, "run.log", true},
        {{"-log=D:\\logs\\run log.txt", "/q=0"}, "D:\\logs\\run log.txt", true},
        {{"/LOG=a.log", "/LOG"}, "", false},
        {{"/LOG=a=b", "LOG=c", "Q"}, "a", false},
        {{"/LOGS=x", "/QUIET", "/Q "}, "", false},
    };
    for (const Case &c : cases) {
        CBackupCommandLineInfo o = Parse(c.args);
        std::string joined;
        for (auto &a : c.args)
            joined += a + " ";
        EXPECT_EQ(o.m_strLog.Str(), c.log) << "arguments: " << joined;
        EXPECT_EQ(o.m_bQuiet, c.quiet) << "arguments: " << joined;
        // The two leave the other eleven alone.
        EXPECT_EQ(Dump(o).substr(3), std::string(kDefaults).substr(3)) << "arguments: " << joined;
    }
}
