/*
 * Turns command-line arguments into the run plan held by g_options, and supplies the helpers that
 * split and decode its values. ParseParam takes one argument at a time and only records a refusal,
 * so a ? or HELP further along can still win. Complete belongs after the last argument: it reports
 * the recorded refusal first, then tests the switches against each other and fills the fields that
 * depend on them. Password values stay as typed until ResolveSecretValue turns one into the
 * secret, and SplitListFile does the same service for the bytes of a list file.
 */
#include "options.h"

#include "entryname.h"
#include "ftps.h"
#include "replies.h"
#include "upload_loop.h"

#include <windows.h>
#include <stdlib.h>

#include <string>

CBackupCommandLineInfo g_options;

// Each pass moves `start` just past the delimiter found, so the loop ends at the first search that
// finds none, and the rest becomes the last field. With ';' as delimiter, "a;;b" gives "a", "" and
// "b", and "a;" gives "a" and "".
void SplitString(const CString &text, char delimiter, CStringArray &fields)
{
    fields.RemoveAll();
    if (text.IsEmpty())
        return;
    int start = 0;
    for (;;) {
        int found = text.Find(delimiter, start);
        if (found < 0) {
            fields.Add(text.Mid(start));
            return;
        }
        fields.Add(text.Mid(start, found - start));
        start = found + 1;
    }
}

// The split happens once, here; GetAt and GetSize read the stored fields and the text itself is
// not kept.
CStringArgs::CStringArgs(const CString &text, char delimiter)
{
    SplitString(text, delimiter, m_fields);
}

CStringArgs::~CStringArgs()
{
    m_fields.RemoveAll();
}

// An index out of range, negative ones included, looks the same as an empty field; compare with
// GetSize where the difference matters.
CString CStringArgs::GetAt(int index) const
{
    if (index < 0 || index >= m_fields.GetSize())
        return CString();
    return m_fields[index];
}

// `secret` is written only on the paths that return true, so after a failure it still holds what
// the caller had in it.
bool ResolveSecretValue(const std::string &value, std::string &secret, std::string &why)
{
    // This test has to come before the one for a single "@", which would take the same value for a
    // file path. Dropping one character turns "@@abc" into the password "@abc".
    if (value.compare(0, 2, "@@") == 0) {
        secret = value.substr(1);
        return true;
    }
    if (value.empty() || value[0] != '@') {
        secret = value;
        return true;
    }
    const std::string path = value.substr(1);
    if (path.empty()) {
        why = "no file is named after the @";
        return false;
    }
    // Sharing is for reading only, so the open fails while another process holds the file open for
    // writing.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        why = path + (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? " was not found"
                                                                                    : " could not be opened");
        return false;
    }
    // A password is one short line: a first line that does not end within this many bytes is
    // not one.
    const DWORD kMostRead = 64 * 1024;
    std::string text(kMostRead, '\0');
    DWORD got = 0;
    BOOL read = ReadFile(file, &text[0], kMostRead, &got, nullptr);
    CloseHandle(file);
    if (!read) {
        why = path + " could not be read";
        return false;
    }
    // Cuts off the zero bytes the buffer was filled with. Without this, a file that has no line
    // break would carry them in its first line and be refused by the NUL test below.
    text.resize(got);
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    // Either character ends the line, so CR LF, a lone LF and a lone CR all work. With neither,
    // the whole text is the password, unless the buffer came back full: the line may then go on
    // past it, and a cut password must not be used.
    size_t end = text.find_first_of("\r\n");
    if (end == std::string::npos && got == kMostRead) {
        why = path + ": its first line is too long for a password";
        return false;
    }
    std::string line = text.substr(0, end);
    // A password file saved as UTF-16 is caught here, since its ASCII letters each carry a zero
    // byte.
    if (line.find('\0') != std::string::npos) {
        why = path + ": its first line is not text";
        return false;
    }
    // Covers an empty file as well as a blank first line. An empty ZIP password in the plan means
    // no encryption, so passing one on would write a plain archive where a password was asked for.
    if (line.empty()) {
        why = path + ": its first line is empty";
        return false;
    }
    secret = line;
    return true;
}


namespace {

// The bytes as UTF-8 text: `valid` false when they are not UTF-8 (the text is then as given).
CString CheckedUtf8(const std::string &text, bool &valid)
{
    // Empty text is tested first because MultiByteToWideChar fails on a length of zero. The null
    // output buffer makes the call only count, and MB_ERR_INVALID_CHARS makes it return 0 on a
    // malformed sequence instead of replacing it.
    valid = text.empty() ||
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0) > 0;
    return CString(text);
}

} // namespace

// The mark at the start decides the encoding of the whole file. Blank lines are kept as empty
// entries, but a final line feed opens no further line: "a\r\n\r\nb\n" gives "a", "" and "b".
std::vector<ListLine> SplitListFile(const std::string &bytes)
{
    bool utf8 = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::vector<ListLine> lines;
    size_t start = utf8 ? 3 : 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        // Computed while `end` still tells whether a line feed was found; on a last line without
        // one it becomes the size, which ends the loop.
        size_t next = end == std::string::npos ? bytes.size() : end + 1;
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ListLine out;
        if (utf8)
            out.text = CheckedUtf8(line, out.exact);
        else
            out.text = CString(AnsiToUtf8(line));
        lines.push_back(out);
        start = next;
    }
    return lines;
}

namespace {

// The switches, in the order the usage text lists them.
struct SwitchName {
    const char *name;
    const char *usage; // its line in the usage text
};

// UsageText is the sole reader of this table. ParseParam compares names on its own, so a new
// switch needs a line here and a branch there.
const SwitchName kSwitches[] = {
    {"APP", "/APP               back up the whole application directory (the program's own folder)"},
    {"FILES", "/FILES=list.txt    back up the files and folders named in a list file, one per line"},
    {"ZIP", "/ZIP=path          the archive to write (required)"},
    {"ZIPPW", "/ZIPPW=secret      encrypt the archive (/ZIPPW=@file reads the password from a file)"},
    {"ZIPAES", "/ZIPAES            encrypt with AES-256 instead of the traditional ZIP cipher"},
    {"LEVEL", "/LEVEL=0..9        compression: 0 stores, 1 fastest, 9 smallest (default 6)"},
    {"VERIFY", "/VERIFY            read the archive back before it replaces the old one"},
    {"KEEP", "/KEEP=N            keep N dated archives (name-YYYYMMDD-HHMMSS.zip) here and on the server"},
    {"INI", "/INI=file.ini      the application's INI file that receives the launch lock"},
    {"UNLOCK", "/UNLOCK=EARLY      lift the launch lock once the archive is written, before the upload"},
    {"N", "/N                 do not shut the running application down"},
    {"IFRUNNING", "/IFRUNNING         shut the application down if it runs; go on if it does not"},
    {"H", "/H                 start with the progress window hidden (tray icon only)"},
    {"Q", "/Q                 quiet: no message box; messages go to the log"},
    {"LOG", "/LOG=file          append a line for each event of the run to a log file"},
    {"FTP", "/FTP=host[:port]   upload the archive to this FTP server"},
    {"UN", "/UN=user           the FTP user name"},
    {"PW", "/PW=secret         the FTP password (/PW=@file reads it from a file)"},
    {"DIR", "/DIR=folder        the folder on the server, below the login folder"},
    {"PASV", "/PASV              passive data connections"},
    {"FTPS", "/FTPS              FTP over TLS (explicit), passive"},
    {"FTPSPIN", "/FTPSPIN=sha256    accept only the server certificate of this SHA-256 fingerprint"},
    {"TIMEOUT", "/TIMEOUT=seconds   how long the upload waits for a silent server (default 300)"},
    {"HELP", "/? or /HELP        show this text"},
};

const char kTerminated[] = " Backup Terminated.";

bool IsNamed(const CString &key, const char *name)
{
    return key.CompareNoCase(name) == 0;
}

// Empty text counts as no number. The plain range test does not depend on the locale and is well
// defined for bytes above 127, where isdigit on a negative char is not.
bool AllDigits(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool EndsInSeparator(const CString &path)
{
    const std::string &p = path.Str();
    return !p.empty() && (p.back() == '\\' || p.back() == '/');
}

} // namespace

// The plan's own initial value for the time-out is 0; setting the default here means a command
// line without TIMEOUT still gets a usable one.
CBackupCommandLineInfo::CBackupCommandLineInfo()
{
    m_plan.timeoutSeconds = kDefaultUploadTimeoutSeconds;
}

// Later refusals are dropped, so the message names the earliest mistake on the command line.
void CBackupCommandLineInfo::Refuse(const std::string &text)
{
    if (m_refusal.empty())
        m_refusal = text;
}

void CBackupCommandLineInfo::ParseParam(const char *param, BOOL isSwitch, BOOL)
{
    RunPlan &p = m_plan;
    if (!isSwitch) {
        Refuse(std::string("This is not a switch: \"") + param +
               "\". Every switch begins with / or -; a value with spaces is quoted with its switch, as in "
               "\"/ZIP=D:\\My Backups\\app.zip\"." + kTerminated);
        return;
    }
    // The key ends at the first "=" (a character of its own, never the second byte of a
    // double-byte one); the value is all that follows, "=" included.
    std::string text = param;
    int found = CString(text).Find('=');
    size_t equals = found < 0 ? std::string::npos : static_cast<size_t>(found);
    // "PW=a=b" gives the key "PW" and the value "a=b". Without "=", the length is npos and the
    // whole text is the key.
    CString key(text.substr(0, equals));
    std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    // Tells "/X=" from "/X", which both have an empty value.
    bool hasValue = equals != std::string::npos;

    if (IsNamed(key, "?") || IsNamed(key, "HELP")) {
        p.showUsage = true;
        return;
    }
    // Text switches: a later one replaces an earlier one, also by an empty value.
    const struct {
        const char *name;
        // A pointer to a member of RunPlan, so one loop serves every text switch in the table.
        CString RunPlan::*field;
    } texts[] = {
        {"INI", &RunPlan::m_strIni}, {"ZIP", &RunPlan::m_strZip}, {"FTP", &RunPlan::m_strFtp},
        {"FILES", &RunPlan::m_strFiles}, {"LOG", &RunPlan::m_strLog},
    };
    for (const auto &t : texts) {
        if (IsNamed(key, t.name)) {
            p.*t.field = CString(value);
            return;
        }
    }
    if (IsNamed(key, "UN")) {
        p.user = value;
    } else if (IsNamed(key, "DIR")) {
        p.dir = value;
    } else if (IsNamed(key, "PW")) {
        m_passwordValue = value;
    } else if (IsNamed(key, "ZIPPW")) {
        m_zipPasswordValue = value;
    } else if (IsNamed(key, "APP")) {
        p.m_bApp = true; // a flag's value is not looked at: /APP=1 and /APP= are /APP
    } else if (IsNamed(key, "H")) {
        p.m_bHide = true;
    } else if (IsNamed(key, "N")) {
        // The plan starts with shutdown on; this is the one switch that clears a flag.
        p.m_bShutdown = false;
    } else if (IsNamed(key, "IFRUNNING")) {
        p.shutdownIfRunning = true;
    } else if (IsNamed(key, "ZIPAES")) {
        p.m_bZipAes = true;
    } else if (IsNamed(key, "Q")) {
        p.m_bQuiet = true;
    } else if (IsNamed(key, "PASV")) {
        p.passive = true;
    } else if (IsNamed(key, "VERIFY")) {
        p.m_bVerify = true;
    } else if (IsNamed(key, "FTPS")) {
        p.ftps = true;
    } else if (IsNamed(key, "TIMEOUT")) {
        if (!ParseUploadTimeout(value, p.timeoutSeconds) || value.empty())
            Refuse("The upload time-out must be a whole number of seconds from 1 to " +
                   std::to_string(kMaxUploadTimeoutSeconds) + ": /TIMEOUT=" + value + "." + kTerminated);
    } else if (IsNamed(key, "KEEP")) {
        // ParseKeepCount accepts an empty value as "no generations", so "/KEEP=" must be refused
        // by a test of its own.
        if (!ParseKeepCount(value, p.keep) || value.empty())
            Refuse("The number of archives to keep must be a whole number from 1 to " +
                   std::to_string(kMaxKeepCount) + ": /KEEP=" + value + "." + kTerminated);
    } else if (IsNamed(key, "LEVEL")) {
        // The length test refuses "10" and "07"; what passes is one digit, so '7' - '0' gives
        // level 7.
        if (value.size() != 1 || !AllDigits(value))
            Refuse("The compression level must be a digit from 0 (store) to 9 (smallest): /LEVEL=" + value + "." +
                   kTerminated);
        else
            p.level = value[0] - '0';
    } else if (IsNamed(key, "UNLOCK")) {
        if (CString(value).CompareNoCase("EARLY") != 0)
            Refuse("The UNLOCK switch takes the value EARLY: /UNLOCK=" + value + "." + kTerminated);
        else
            p.unlockEarly = true;
    } else if (IsNamed(key, "FTPSPIN")) {
        // Remembered apart from the digest, so that Complete can ask for FTPS wherever the two
        // switches stand on the command line.
        m_ftpsPinGiven = true;
        p.pinDigest.clear();
        if (!ParseCertificatePin(value, p.pinDigest))
            Refuse("The certificate fingerprint must be 64 hexadecimal digits (colons allowed between bytes): "
                   "/FTPSPIN=" + value + "." + kTerminated);
    } else {
        // The value is replaced by "=...", so that a mistyped password switch such as /PWD=secret
        // does not put the secret into the message.
        Refuse("Unknown switch: /" + key.Str() + (hasValue ? "=..." : "") +
               ". Run vaultkeep /? for the list of switches." + kTerminated);
    }
}

// The checks run in a fixed order and stop at the first failure, so `refusal` holds one message
// and is left alone on success.
bool CBackupCommandLineInfo::Complete(std::string &refusal)
{
    RunPlan &p = m_plan;
    // Comes before the recorded refusal: help is shown even beside a mistyped switch. The derived
    // fields below are then not filled.
    if (p.showUsage)
        return true;
    if (!m_refusal.empty()) {
        refusal = m_refusal;
        return false;
    }
    if (!p.m_bApp && p.m_strFiles.IsEmpty()) {
        refusal = "No files specified. Backup Terminated.";
        return false;
    }
    p.listFileIgnored = p.m_bApp && !p.m_strFiles.IsEmpty();
    if (p.m_strZip.IsEmpty()) {
        refusal = "No ZIP file specified. Backup Terminated.";
        return false;
    }
    if (EndsInSeparator(p.m_strZip)) {
        refusal = "The ZIP path names a folder, not an archive: " + p.m_strZip.Str() +
                  ". Give the archive's file name too, as in /ZIP=D:\\Backups\\app.zip." + kTerminated;
        return false;
    }
    // m_bShutdown starts true and only N clears it, so false here means that N was given.
    if (!p.m_bShutdown && p.shutdownIfRunning) {
        refusal = "The N and IFRUNNING switches contradict each other: N leaves the application running, IFRUNNING "
                  "shuts it down when it runs. Give one of them." + std::string(kTerminated);
        return false;
    }
    // Fills the host and port from the server as typed. Without FTP the host stays empty, and
    // these two fields mean nothing before this step has passed.
    if (p.Uploads()) {
        std::string why;
        if (!ParseFtpAddress(p.m_strFtp.Str(), p.ftpHost, p.ftpPort, why)) {
            refusal = "The FTP server " + p.m_strFtp.Str() + " cannot be used: " + why + "." + kTerminated;
            return false;
        }
    }
    if (m_ftpsPinGiven && !p.ftps) {
        refusal = "The FTPSPIN switch pins a certificate for an FTPS upload: give FTPS too. Backup Terminated.";
        return false;
    }
    if (p.ftps)
        p.passive = true;
    return true;
}

// Works on an option object of its own, so g_options and the plan of a real run stay untouched.
bool CheckRunSwitches(const std::vector<std::string> &arguments, std::string &refusal)
{
    // Takes the place of the program's name, which comes first in an argv.
    std::vector<std::string> args(1, "vaultkeep.exe");
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of `args`, which must neither grow nor change until
    // parsing is over.
    for (std::string &a : args)
        argv.push_back(&a[0]);
    CBackupCommandLineInfo info;
    ParseArguments(static_cast<int>(argv.size()), argv.data(), info);
    return info.Complete(refusal);
}

std::string UsageText()
{
    std::string text = "vaultkeep backs up the application's files into one ZIP archive and can upload it by FTP.\r\n\r\n";
    for (const SwitchName &s : kSwitches)
        text += std::string(s.usage) + "\r\n";
    text += "\r\nExit codes: 0 done; 1 nothing was done (a switch, the list file or the application); "
            "2 the archive failed; 3 the upload failed; 4 done, but not all that was asked (see the log).";
    return text;
}

// `count` is 0 after any refusal, never a partial number. "12" gives 12 and "0005" gives 5, while
// "0", "-1" and "10000" are refused.
bool ParseKeepCount(const std::string &value, unsigned &count)
{
    count = 0;
    if (value.empty())
        return true;
    // Four digits at most keep atoi far from overflow, whatever length of text was typed.
    if (value.size() > 4 || !AllDigits(value))
        return false;
    unsigned n = static_cast<unsigned>(atoi(value.c_str()));
    if (n < 1 || n > kMaxKeepCount)
        return false;
    count = n;
    return true;
}
