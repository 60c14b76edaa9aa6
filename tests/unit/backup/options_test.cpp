/*
 * These tests cover the path from the command line to the options, and from a password option to
 * the password itself. Parse builds an argument vector and runs the real parser over it; Dump
 * turns the main options into one line, so that a table row can show both what changed and what
 * did not. Values such as the unlock time and the secrets are stored as typed and interpreted by
 * separate functions, which have tests of their own. The secret tests write small files into the
 * current directory, so it must be writable, and two copies of the program should not run there at
 * once.
 */
#include "options.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Fields(const char *text)
{
    CStringArray a;
    // The leftover entry shows that SplitString empties the array before filling it; otherwise
    // "stale" would lead each result.
    a.Add("stale");
    SplitString(text, '=', a);
    std::vector<std::string> out;
    for (int i = 0; i < a.GetSize(); ++i)
        out.push_back(a[i].Str());
    return out;
}

// Takes its list by value because the program name is put in front, as the parser expects in
// argv[0].
CBackupCommandLineInfo Parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "vaultkeep.exe");
    // The pointers lead into the strings of args, so args must not grow or change from here until
    // the parser has returned.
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
    // Encryption, FTPS and its pin, the log, quiet mode and the unlock time are not part of this
    // text. Their tests read the fields directly and use Dump to show that the other options
    // stayed put.
    return std::string(o.m_bApp ? "A" : "-") + (o.m_bHide ? "H" : "-") + (o.m_bShutdown ? "S" : "-") +
           "|files=" + o.m_strFiles.Str() + "|ftp=" + o.m_strFtp.Str() + "|un=" + o.m_strUser.Str() +
           "|pw=" + o.m_strPassword.Str() + "|dir=" + o.m_strDir.Str() + "|ini=" + o.m_strIni.Str() +
           "|zip=" + o.m_strZip.Str() + "|zippw=" + o.m_strZipPassword.Str();
}

// With no arguments shutdown is on and the other two flags are off; /N is what turns it off.
const char kDefaults[] = "--S|files=|ftp=|un=|pw=|dir=|ini=|zip=|zippw=";

} // namespace

TEST(SplitString, EveryDelimiterMakesOneMoreField)
{
    using F = std::vector<std::string>;
    // Empty text is the exception to the rule of one field more than delimiters: it gives no field
    // at all. Elsewhere a==b has two delimiters and three fields, and blanks stay part of the
    // field.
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
    // Callers may ask for a value that was not typed, as in /ZIP without "=", and get an empty
    // string instead of having to check the size. A negative index is covered too.
    CStringArgs empty("", '=');
    EXPECT_EQ(empty.GetSize(), 0);
    EXPECT_EQ(empty.GetAt(0), "");
    CStringArgs args("a=b", '=');
    EXPECT_EQ(args.GetAt(0), "a");
    EXPECT_EQ(args.GetAt(1), "b");
    EXPECT_EQ(args.GetAt(-1), "");
    EXPECT_EQ(args.GetAt(2), "");
}

TEST(ParseParam, FillsTheOptions)
{
    // Keys match whole and in any case, after a slash or a hyphen; unknown ones are passed over.
    // /ZIP=a=b splits into three fields and only the second is used, so the value is a. The last
    // mention wins, even an empty one: /ZIP after /ZIP=x.zip clears the name. Flags ignore their
    // value, which is why /APP=0 still switches the flag on.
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
    // The value is not looked at, so -zipaes=0 switches encryption on as well. The key has to
    // match exactly: a trailing blank makes it unknown, and AES as the value of another option
    // does nothing.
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
    // The empty list is tested first, since args[0] does not exist for the row without arguments.
    for (const Case &c : cases)
        EXPECT_EQ(Parse(c.args).m_bZipAes, c.aes) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(Dump(Parse({"/ZIPAES", "/ZIPPW=pw"})), "--S|files=|ftp=|un=|pw=|dir=|ini=|zip=|zippw=pw");
}

TEST(ParseParam, LogAndQuietSwitches)
{
    // /LOG follows the other strings: a second "=" ends the value, and a later /LOG without one
    // clears it. /Q follows the flags, so /q=0 means quiet. Longer keys such as /LOGS and /QUIET
    // are not taken for them.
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

TEST(ParseUnlockWhen, EarlyOrNothing)
{
    const struct {
        const char *value;
        bool valid, early;
    } cases[] = {
        {"", true, false}, {"EARLY", true, true}, {"early", true, true}, {"Early", true, true},
        {"LATE", false, false}, {"EARLY ", false, false}, {" EARLY", false, false}, {"1", false, false},
    };
    for (const auto &c : cases) {
        // Starting from the opposite of the expected result catches a function that leaves the
        // output untouched. Refused values must set it to false as well.
        bool early = !c.early;
        EXPECT_EQ(ParseUnlockWhen(c.value, early), c.valid) << c.value;
        EXPECT_EQ(early, c.early) << c.value;
    }
    // The parser keeps the text in the case it was typed; whether it is a valid word is decided
    // later by ParseUnlockWhen.
    EXPECT_EQ(Parse({"/UNLOCK=early"}).m_strUnlock.Str(), "early");
}

TEST(ParseParam, FtpsIsAFlagAndThePinAString)
{
    CBackupCommandLineInfo plain = Parse({"/FTP=host"});
    EXPECT_FALSE(plain.m_bFtps);
    EXPECT_EQ(plain.m_strFtpsPin.Str(), "");
    // The three keys begin alike, so given together they show that none is matched by its prefix:
    // the pin does not land in the host, nor the host in the pin.
    CBackupCommandLineInfo tls = Parse({"-ftps", "/FtpsPin=AB:CD", "/FTP=host"});
    EXPECT_TRUE(tls.m_bFtps);
    EXPECT_EQ(tls.m_strFtpsPin.Str(), "AB:CD");
    // A value is never a flag, and the flag takes no value.
    EXPECT_TRUE(Parse({"/FTPS=NO"}).m_bFtps);
    EXPECT_FALSE(Parse({"/FTPSX"}).m_bFtps);
    EXPECT_EQ(Dump(Parse({"/FTPS", "/FTPSPIN=x"})), kDefaults);
}

namespace {

// A file in the current directory holding `bytes`, removed at the end of the scope.
struct ScratchFile {
    ScratchFile(const char *name, const std::string &bytes) : path(name)
    {
        // CREATE_ALWAYS empties a file left by an earlier run. The handle allows no sharing, so it
        // has to be closed before the code under test can open the file.
        HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        // Writes by length and not up to a null, because one case needs a null byte inside the
        // file.
        WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(f);
    }
    ~ScratchFile() { DeleteFileA(path.c_str()); }
    std::string path;
};

} // namespace

TEST(ResolveSecretValue, LiteralsEscapesAndFirstLines)
{
    // fileLength is given by hand since the content may hold a null: "p\0w" is 3 bytes. A single
    // leading @ names a file, a doubled one stands for a literal @. Of a file only the first line
    // counts, up to CR or LF and without a byte order mark, so a mark followed by CRLF is 5 bytes
    // but an empty line, and is refused.
    struct Case {
        const char *value;
        const char *file; // content of secret.txt, or null for none
        size_t fileLength;
        bool ok;
        std::string secret;
    } cases[] = {
        {"plain", nullptr, 0, true, "plain"},
        {"", nullptr, 0, true, ""},
        {"a@b", nullptr, 0, true, "a@b"},
        {"@@", nullptr, 0, true, "@"},
        {"@@secret.txt", "from file", 9, true, "@secret.txt"}, // escaped: the file is not read
        {"@@@x", nullptr, 0, true, "@@x"},
        {"@secret.txt", "pw\r\nsecond\r\n", 12, true, "pw"},
        {"@secret.txt", "pw\nsecond", 9, true, "pw"},
        {"@secret.txt", "pw\r", 3, true, "pw"},
        {"@secret.txt", "pw", 2, true, "pw"},
        {"@secret.txt", " p w ", 5, true, " p w "},             // spaces are the password's own
        {"@secret.txt", "\xEF\xBB\xBFpw\r\n", 7, true, "pw"},   // a UTF-8 byte order mark goes
        {"@secret.txt", "p=w@", 4, true, "p=w@"},               // "=" is possible from a file
        {"@secret.txt", "", 0, false, ""},
        {"@secret.txt", "\r\npw", 4, false, ""},
        {"@secret.txt", "\xEF\xBB\xBF\r\n", 5, false, ""},
        {"@secret.txt", "p\0w", 3, false, ""},
        {"@missing.txt", nullptr, 0, false, ""},
        {"@", nullptr, 0, false, ""},
    };
    for (const Case &c : cases) {
        // The file lives for one pass of the loop, so a row without content cannot find the
        // secret.txt of the row before.
        std::unique_ptr<ScratchFile> file;
        if (c.file != nullptr)
            file.reset(new ScratchFile("secret.txt", std::string(c.file, c.fileLength)));
        // On failure the caller's value must survive, and this marker shows whether it did.
        std::string secret = "unchanged", why;
        EXPECT_EQ(ResolveSecretValue(c.value, secret, why), c.ok) << c.value << " / " << (c.file ? c.file : "");
        if (c.ok) {
            EXPECT_EQ(secret, c.secret) << c.value;
        } else {
            EXPECT_EQ(secret, "unchanged") << c.value;
            EXPECT_FALSE(why.empty()) << c.value;
            // The reason names the file and never what it holds.
            EXPECT_EQ(why.find("pw"), std::string::npos) << why;
        }
    }
}

TEST(ResolveSecretValue, ReasonsNameTheFile)
{
    std::string secret, why;
    EXPECT_FALSE(ResolveSecretValue("@missing.txt", secret, why));
    EXPECT_EQ(why, "missing.txt was not found");
    ScratchFile empty("empty.txt", "\n");
    EXPECT_FALSE(ResolveSecretValue("@empty.txt", secret, why));
    EXPECT_EQ(why, "empty.txt: its first line is empty");
    // 64 KB without a line break is refused as a password.
    ScratchFile longLine("long.txt", std::string(64 * 1024, 'x'));
    EXPECT_FALSE(ResolveSecretValue("@long.txt", secret, why));
    EXPECT_EQ(why, "long.txt: its first line is too long for a password");
    // The limit applies to the first line, not to the file: this one has 72,681 bytes, more than
    // the refused file above, but its first line ends after 1000.
    ScratchFile longer("longer.txt", std::string(1000, 'x') + "\n" + std::string(70 * 1024, 'y'));
    EXPECT_TRUE(ResolveSecretValue("@longer.txt", secret, why));
    EXPECT_EQ(secret, std::string(1000, 'x'));
}
