/*
 * Checks how the program reads its command line, from splitting one argument into fields to
 * accepting or refusing the whole set of switches. Parse turns a list of strings into argc/argv
 * form, runs ParseArguments and hands back the info object, whose plan the tests compare as text
 * through Dump or field by field. Complete then settles the plan or gives a refusal; Refusal gets
 * such a verdict from CheckRunSwitches instead. The later tests cover input that comes from files:
 * the lines of a list file, and a password, for which ScratchFile puts real files in the current
 * directory.
 */
#include "options.h"
#include "upload_loop.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Fields(const char *text)
{
    CStringArray a;
    // No expected list holds this element, so each comparison also proves that SplitString empties
    // the array before it fills it.
    a.Add("stale");
    SplitString(text, '=', a);
    std::vector<std::string> out;
    for (int i = 0; i < a.GetSize(); ++i)
        out.push_back(a[i].Str());
    return out;
}

// Takes the arguments by value because argv needs writable characters: the pointers lead into this
// function's own strings, which live until it returns.
CBackupCommandLineInfo Parse(std::vector<std::string> args)
{
    // Index 0 of argv is the program's name, not a switch. It has to go in before the pointers are
    // taken, as an insertion moves the strings.
    args.insert(args.begin(), "vaultkeep.exe");
    std::vector<char *> argv;
    // The loop must bind by reference; with a copy, each pointer would dangle after its turn.
    for (auto &a : args)
        argv.push_back(&a[0]);
    CBackupCommandLineInfo info;
    ParseArguments(static_cast<int>(argv.size()), argv.data(), info);
    return info;
}

// The plan as one comparable text: flags, then every string in declared order.
std::string Dump(const CBackupCommandLineInfo &o)
{
    const RunPlan &p = o.m_plan;
    // Each flag keeps its own place, so "A--" reads as APP set, hide and shutdown clear.
    return std::string(p.m_bApp ? "A" : "-") + (p.m_bHide ? "H" : "-") + (p.m_bShutdown ? "S" : "-") +
           "|files=" + p.m_strFiles.Str() + "|ftp=" + p.m_strFtp.Str() + "|un=" + p.user + "|dir=" + p.dir +
           "|ini=" + p.m_strIni.Str() + "|zip=" + p.m_strZip.Str();
}

// Shutdown is on when no switch is given, hence the "S"; /N is what clears it, giving "---".
const char kDefaults[] = "--S|files=|ftp=|un=|dir=|ini=|zip=";

// Steps 1 and 2 over `args`: the refusal's text, or "" when the switches make a run.
std::string Refusal(std::vector<std::string> args)
{
    std::string refusal;
    return CheckRunSwitches(args, refusal) ? std::string() : refusal;
}

std::string Joined(const std::vector<std::string> &args)
{
    std::string joined;
    for (auto &a : args)
        joined += a + " ";
    return joined;
}

} // namespace

// A text with n delimiters gives n + 1 fields, empty ones included: "a==b" has two and gives "a",
// "" and "b". Blanks are kept as part of the field.
TEST(SplitString, EveryDelimiterMakesOneMoreField)
{
    using F = std::vector<std::string>;
    // The exception to the count: empty text gives no field at all, not one empty field.
    EXPECT_EQ(Fields(""), F{});
    EXPECT_EQ(Fields("a"), F{"a"});
    EXPECT_EQ(Fields("a="), (F{"a", ""}));
    EXPECT_EQ(Fields("=a"), (F{"", "a"}));
    EXPECT_EQ(Fields("a==b"), (F{"a", "", "b"}));
    EXPECT_EQ(Fields("="), (F{"", ""}));
    // The split does not stop at the first "=", so code that wants the value "a=b" whole cannot
    // simply take field 1.
    EXPECT_EQ(Fields("ZIP=a=b"), (F{"ZIP", "a", "b"}));
    EXPECT_EQ(Fields(" a = b "), (F{" a ", " b "}));
}

// Callers may ask for a field without checking the count first: an index below 0 or past the end
// gives an empty string.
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
}

TEST(ParseParam, FillsThePlan)
{
    // Keys match in any case and after "/" or "-", so "-ZiP=x.zip" equals "/ZIP=x.zip". A repeated
    // switch replaces the earlier value, even with nothing: "/ZIP=x.zip" followed by "/ZIP" leaves
    // zip empty, the same plan as no switch.
    struct Case {
        std::vector<std::string> args;
        std::string plan;
    } cases[] = {
        {{}, kDefaults},
        {{"/INI=a.ini", "/ZIP=D:\\b.zip", "/FTP=host", "/UN=u", "/DIR=d", "/FILES=l.txt"},
         "--S|files=l.txt|ftp=host|un=u|dir=d|ini=a.ini|zip=D:\\b.zip"},
        {{"/zip=x.zip"}, "--S|files=|ftp=|un=|dir=|ini=|zip=x.zip"},
        {{"-ZiP=x.zip"}, "--S|files=|ftp=|un=|dir=|ini=|zip=x.zip"},
        // The value is all after the first "=": nothing of it is dropped.
        {{"/ZIP=a=b"}, "--S|files=|ftp=|un=|dir=|ini=|zip=a=b"},
        {{"/ZIP=x.zip", "/ZIP"}, kDefaults},
        {{"/ZIP=x.zip", "/ZIP="}, kDefaults},
        {{"/ZIP=x.zip", "/ZIP=y.zip"}, "--S|files=|ftp=|un=|dir=|ini=|zip=y.zip"},
        // A flag's value is not looked at.
        {{"/N=0"}, "---|files=|ftp=|un=|dir=|ini=|zip="},
        {{"/APP=0", "/h"}, "AHS|files=|ftp=|un=|dir=|ini=|zip="},
        {{"/ZIP= spaced name.zip "}, "--S|files=|ftp=|un=|dir=|ini=|zip= spaced name.zip "},
        {{"/n", "/N", "/app", "/App"}, "A--|files=|ftp=|un=|dir=|ini=|zip="},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Dump(Parse(c.args)), c.plan) << "arguments: " << Joined(c.args);
}

TEST(ParseParam, TypedValues)
{
    // "/LOG=run log.txt" is one element here, as it would be after the command line's quotes were
    // taken off, so its blank belongs to the value.
    CBackupCommandLineInfo o = Parse({"/KEEP=7", "/TIMEOUT=45", "/LEVEL=1", "/UNLOCK=early", "/ZIPAES", "/VERIFY",
                                      "/Q", "/LOG=run log.txt", "/PASV", "/IFRUNNING"});
    EXPECT_EQ(o.m_plan.keep, 7u);
    EXPECT_EQ(o.m_plan.timeoutSeconds, 45u);
    EXPECT_EQ(o.m_plan.level, 1);
    EXPECT_TRUE(o.m_plan.unlockEarly);
    EXPECT_TRUE(o.m_plan.m_bZipAes);
    EXPECT_TRUE(o.m_plan.m_bVerify);
    EXPECT_TRUE(o.m_plan.m_bQuiet);
    EXPECT_TRUE(o.m_plan.passive);
    EXPECT_TRUE(o.m_plan.shutdownIfRunning);
    EXPECT_EQ(o.m_plan.m_strLog.Str(), "run log.txt");

    CBackupCommandLineInfo d = Parse({});
    // Zero is the state without the switch; it cannot be typed, as /KEEP=0 is refused in the table
    // of CheckRunSwitches.
    EXPECT_EQ(d.m_plan.keep, 0u);
    EXPECT_EQ(d.m_plan.timeoutSeconds, kDefaultUploadTimeoutSeconds);
    EXPECT_EQ(d.m_plan.level, kDefaultCompressionLevel);
    EXPECT_FALSE(d.m_plan.unlockEarly);

    // The pin is kept as its digest; FTPS makes the data connections passive.
    CBackupCommandLineInfo tls =
        Parse({"/APP", "/ZIP=a.zip", "-ftps", "/FtpsPin=" + std::string(64, 'a'), "/FTP=[::1]:2121"});
    std::string refusal;
    // An assertion that stops the test, since the fields below mean nothing if the plan was
    // refused.
    ASSERT_TRUE(tls.Complete(refusal)) << refusal;
    EXPECT_TRUE(tls.m_plan.ftps);
    EXPECT_TRUE(tls.m_plan.passive);
    // Two hexadecimal digits make one byte, so 64 times "a" becomes 32 bytes of 0xAA.
    EXPECT_EQ(tls.m_plan.pinDigest, std::string(32, '\xAA'));
    // The brackets keep the address's own colons apart from the one before the port, and are not
    // part of the host: "[::1]:2121" gives "::1" and 2121.
    EXPECT_EQ(tls.m_plan.ftpHost, "::1");
    EXPECT_EQ(tls.m_plan.ftpPort, 2121);
}

// Every command line that cannot make a run is refused before anything is touched, with a
// message that says what is wrong.
TEST(CheckRunSwitches, RefusesWhatCannotMakeARun)
{
    const std::vector<std::string> ok = {"/APP", "/ZIP=out.zip"};
    // Adds to a copy of the accepted base, so a case built with it is refused for the added
    // switches alone and no case affects another.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = ok;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // An unknown switch is told with its value replaced, "/KEPP=3" as "/KEPP=...", while a bad
    // value of KEEP, TIMEOUT, LEVEL or UNLOCK is repeated. "/KEEP" without a value is told as
    // "/KEEP=", the last dot being the sentence's.
    struct Case {
        std::vector<std::string> args;
        std::string says; // a part of the refusal
    } cases[] = {
        {{}, "No files specified. Backup Terminated."},
        {{"/ZIP=out.zip"}, "No files specified. Backup Terminated."},
        {{"/APP"}, "No ZIP file specified. Backup Terminated."},
        {{"/APP", "/ZIP=out.zip", "/ZIP"}, "No ZIP file specified. Backup Terminated."},
        {{"/APP", "/ZPI=x.zip"}, "Unknown switch: /ZPI=..."},
        {with({"/KEPP=3"}), "Unknown switch: /KEPP=..."},
        {with({"/"}), "Unknown switch: /."},
        {with({"/=x"}), "Unknown switch: /=..."},
        {with({"/ZIP =x"}), "Unknown switch: /ZIP =..."},
        {with({"Backups\\a.zip"}), "This is not a switch: \"Backups\\a.zip\""},
        {{"/APP", "/ZIP=D:\\My", "Backups\\a.zip"}, "quoted with its switch"},
        {with({"/KEEP=0"}), "from 1 to 9999: /KEEP=0."},
        {with({"/KEEP=abc"}), "from 1 to 9999: /KEEP=abc."},
        {with({"/KEEP"}), "from 1 to 9999: /KEEP=."},
        {with({"/TIMEOUT=abc"}), "seconds from 1 to 86400: /TIMEOUT=abc."},
        {with({"/TIMEOUT=0"}), "seconds from 1 to 86400: /TIMEOUT=0."},
        {with({"/LEVEL=10"}), "a digit from 0 (store) to 9 (smallest): /LEVEL=10."},
        {with({"/LEVEL=x"}), "/LEVEL=x."},
        {with({"/UNLOCK=LATE"}), "The UNLOCK switch takes the value EARLY: /UNLOCK=LATE."},
        {with({"/FTP=h", "/FTPS", "/FTPSPIN=AB:CD"}), "64 hexadecimal digits"},
        {with({"/FTP=h", "/FTPSPIN=" + std::string(64, 'a')}), "give FTPS too"},
        {{"/APP", "/ZIP=D:\\Backups\\app.zip\\"}, "The ZIP path names a folder, not an archive: D:\\Backups\\app.zip\\."},
        {{"/APP", "/ZIP=out/"}, "names a folder"},
        {with({"/N", "/IFRUNNING"}), "N and IFRUNNING"},
        {with({"/FTP=host:99999"}), "The FTP server host:99999 cannot be used: the port must be a number from 1 to 65535."},
        {with({"/FTP=[::1"}), "The FTP server [::1 cannot be used: the IPv6 address has no closing bracket."},
    };
    for (const Case &c : cases) {
        std::string refusal = Refusal(c.args);
        EXPECT_NE(refusal.find(c.says), std::string::npos)
            << "arguments: " << Joined(c.args) << "\n refusal: " << refusal;
        EXPECT_NE(refusal.find("Backup Terminated."), std::string::npos) << refusal;
    }
    // The first mistake is the one told.
    EXPECT_NE(Refusal({"/KEEP=0", "/NOPE"}).find("/KEEP=0"), std::string::npos);
    // The base must pass by itself; otherwise the cases above could be refused for a reason they
    // do not mean to test.
    EXPECT_EQ(Refusal(ok), "");
    EXPECT_EQ(Refusal({"/FILES=list.txt", "/ZIP=a.zip"}), "");
    // APP with FILES: APP wins, and the plan says the list file goes unused.
    CBackupCommandLineInfo both = Parse(with({"/FILES=missing.txt"}));
    std::string refusal;
    EXPECT_TRUE(both.Complete(refusal));
    EXPECT_TRUE(both.m_plan.listFileIgnored);
}

TEST(CheckRunSwitches, HelpShowsTheUsageWhateverElseIsGiven)
{
    // "/NOPE" and "stray" would each be refused without the help switch, which wins whether it
    // comes before or after them.
    for (std::vector<std::string> args : {std::vector<std::string>{"/?"}, {"/HELP"}, {"-help"}, {"/NOPE", "/?"},
                                          {"/?", "stray"}}) {
        CBackupCommandLineInfo o = Parse(args);
        std::string refusal;
        EXPECT_TRUE(o.Complete(refusal)) << Joined(args);
        EXPECT_TRUE(o.m_plan.showUsage) << Joined(args);
    }
    std::string usage = UsageText();
    // The blank after some names keeps a longer switch from matching: "/FTPS " is not found in
    // "/FTPSPIN=".
    for (const char *name : {"/APP", "/FILES=", "/ZIP=", "/ZIPPW=", "/ZIPAES", "/LEVEL=", "/VERIFY", "/KEEP=",
                             "/INI=", "/UNLOCK=", "/N ", "/IFRUNNING", "/H ", "/Q ", "/LOG=", "/FTP=", "/UN=", "/PW=",
                             "/DIR=", "/PASV", "/FTPS ", "/FTPSPIN=", "/TIMEOUT=", "Exit codes"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

TEST(SplitListFile, LinesAsTheListWasSaved)
{
    // Puts "!" before a line whose exact flag is false, so that text and flag are compared in one
    // string.
    auto texts = [](const std::string &bytes) {
        std::vector<std::string> out;
        for (const ListLine &l : SplitListFile(bytes))
            out.push_back(std::string(l.exact ? "" : "!") + l.text.Str());
        return out;
    };
    using L = std::vector<std::string>;
    EXPECT_EQ(texts(""), L{});
    EXPECT_EQ(texts("a.txt"), L{"a.txt"});
    // A line end closes a line and does not open another, so the final one adds no empty entry.
    // Empty lines in between do count, as the next case shows.
    EXPECT_EQ(texts("a.txt\r\nData\r\n"), (L{"a.txt", "Data"}));
    EXPECT_EQ(texts("a\n\nb\r\n\r\n"), (L{"a", "", "b", ""}));
    // One "\r" before the "\n" belongs to the line end; a second one is text.
    EXPECT_EQ(texts("a\r\r\nb"), (L{"a\r", "b"}));
    // Lines are given in UTF-8. With a UTF-8 byte order mark the text is UTF-8 already, names
    // outside the ANSI code page (1252 here) too; bytes that are not UTF-8 are kept, marked.
    EXPECT_EQ(texts("\xEF\xBB\xBF" "a.txt\r\n"), L{"a.txt"});
    // The literal is in two pieces because a hexadecimal escape takes all the hex digits that
    // follow: "\xBF" run together with "Caf" would be read as one number.
    EXPECT_EQ(texts("\xEF\xBB\xBF" "Caf\xC3\xA9.txt"), L{"Caf\xC3\xA9.txt"});
    EXPECT_EQ(texts("\xEF\xBB\xBF" "\xD0\x96.txt\nok"), (L{"\xD0\x96.txt", "ok"}));
    // 0xE9 opens a three-byte UTF-8 sequence, but "t" cannot continue it. The mark is set for that
    // line alone, and "ok" stays exact.
    EXPECT_EQ(texts("\xEF\xBB\xBF" "\xE9t\xE9.txt\nok"), (L{"!\xE9t\xE9.txt", "ok"}));
    // Without one, the bytes are the ANSI code page's.
    EXPECT_EQ(texts("\xEF.txt"), L{"\xC3\xAF.txt"});
    // In code page 1252, 0xE9 is U+00E9, in UTF-8 C3 A9, and 0x80 is the euro sign U+20AC, in
    // UTF-8 E2 82 AC.
    EXPECT_EQ(texts("Caf\xE9.txt\r\n\x80"), (L{"Caf\xC3\xA9.txt", "\xE2\x82\xAC"}));
}

namespace {

// A file in the current directory holding `bytes`, removed at the end of the scope.
struct ScratchFile {
    ScratchFile(const char *name, const std::string &bytes) : path(name)
    {
        // CREATE_ALWAYS replaces a file left by an earlier case. The share mode is 0, so nobody
        // else can open the file until the handle is closed below.
        HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(f);
    }
    ~ScratchFile() { DeleteFileA(path.c_str()); }
    // A relative name: the current directory must stay the same until the destructor has deleted
    // the file.
    std::string path;
};

} // namespace

// A value is taken literally unless it starts with "@", which names a file whose first line is the
// secret. A doubled "@" escapes this and loses one sign: "@@@x" gives "@@x".
TEST(ResolveSecretValue, LiteralsEscapesAndFirstLines)
{
    struct Case {
        const char *value;
        const char *file; // content of secret.txt, or null for none
        // Given apart from the text because the content may hold a zero byte: "p\0w" is 3 bytes,
        // but would end after "p" if measured as a C string.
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
        // Lives for one turn of the loop, so a case's file is gone before the next case starts.
        std::unique_ptr<ScratchFile> file;
        if (c.file != nullptr)
            file.reset(new ScratchFile("secret.txt", std::string(c.file, c.fileLength)));
        // A value no case expects, to show that a failed call leaves the caller's secret as it
        // was.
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
    // 65536 bytes without a line end, so the whole file is the first line.
    ScratchFile longLine("long.txt", std::string(64 * 1024, 'x'));
    EXPECT_FALSE(ResolveSecretValue("@long.txt", secret, why));
    EXPECT_EQ(why, "long.txt: its first line is too long for a password");
    // The limit is on the first line, not the file: this one is larger than long.txt, yet its line
    // of 1000 bytes is accepted.
    ScratchFile longer("longer.txt", std::string(1000, 'x') + "\n" + std::string(70 * 1024, 'y'));
    EXPECT_TRUE(ResolveSecretValue("@longer.txt", secret, why));
    EXPECT_EQ(secret, std::string(1000, 'x'));
}
