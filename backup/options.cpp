/*
 * Turns command-line switches into the fields of g_options and interprets the values that need
 * more than copying. ParseParam takes one argument at a time, splits it with CStringArgs and
 * stores the text unchecked. The UNLOCK value and the two passwords are left for ParseUnlockWhen
 * and ResolveSecretValue, which report a bad value to their caller through their result.
 */
#include "options.h"

#include <windows.h>

#include <string>

CBackupCommandLineInfo g_options;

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
        // With "A=B=" this adds "A" and "B"; the next search starts at the end of the text, finds
        // nothing, and the empty remainder becomes the third field.
        fields.Add(text.Mid(start, found - start));
        start = found + 1;
    }
}

CStringArgs::CStringArgs(const CString &text, char delimiter)
{
    SplitString(text, delimiter, m_fields);
}

CStringArgs::~CStringArgs()
{
    m_fields.RemoveAll();
}

CString CStringArgs::GetAt(int index) const
{
    // A switch without "=", such as Q, has one field, so asking for field 1 ends here and yields
    // an empty value.
    if (index < 0 || index >= m_fields.GetSize())
        return CString();
    return m_fields[index];
}

bool ParseUnlockWhen(const std::string &value, bool &early)
{
    // Cleared first, so a rejected value leaves the caller with the late unlock too.
    early = false;
    if (value.empty())
        return true;
    if (CString(value).CompareNoCase("EARLY") != 0)
        return false;
    early = true;
    return true;
}

bool ResolveSecretValue(const std::string &value, std::string &secret, std::string &why)
{
    // Must be tested before the single "@", or "@@abc" would be taken for a file named "@abc";
    // here it becomes the password "@abc".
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
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Fetched before the message is built, since later system calls may overwrite the thread's
        // last error.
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
    // Cut to the bytes really read; the zero filling left behind would otherwise trip the check
    // for zero bytes below.
    text.resize(got);
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    size_t end = text.find_first_of("\r\n");
    // Without a line break, a file shorter than the limit is accepted whole as one line. A full
    // buffer is refused, because the line may go on past it.
    if (end == std::string::npos && got == kMostRead) {
        why = path + ": its first line is too long for a password";
        return false;
    }
    std::string line = text.substr(0, end);
    // A zero byte typically means a binary file or UTF-16 text, where plain ASCII letters carry
    // one each.
    if (line.find('\0') != std::string::npos) {
        why = path + ": its first line is not text";
        return false;
    }
    if (line.empty()) {
        why = path + ": its first line is empty";
        return false;
    }
    secret = line;
    return true;
}

void CBackupCommandLineInfo::ParseParam(const char *param, BOOL isSwitch, BOOL)
{
    if (!isSwitch)
        return;
    CStringArgs args(param, '=');
    CString key = args.GetAt(0);
    CString value = args.GetAt(1);

    // Pairs each key with the member that receives its value, so a new text switch needs just a
    // field and a row here.
    static const struct {
        const char *name;
        CString CBackupCommandLineInfo::*field;
    } strings[] = {
        {"INI", &CBackupCommandLineInfo::m_strIni},
        {"ZIP", &CBackupCommandLineInfo::m_strZip},
        {"ZIPPW", &CBackupCommandLineInfo::m_strZipPassword},
        {"FTP", &CBackupCommandLineInfo::m_strFtp},
        {"UN", &CBackupCommandLineInfo::m_strUser},
        {"PW", &CBackupCommandLineInfo::m_strPassword},
        {"DIR", &CBackupCommandLineInfo::m_strDir},
        {"FILES", &CBackupCommandLineInfo::m_strFiles},
        {"LOG", &CBackupCommandLineInfo::m_strLog},
        {"TIMEOUT", &CBackupCommandLineInfo::m_strTimeout},
        {"UNLOCK", &CBackupCommandLineInfo::m_strUnlock},
        {"KEEP", &CBackupCommandLineInfo::m_strKeep},
        {"FTPSPIN", &CBackupCommandLineInfo::m_strFtpsPin},
    };
    // Whole keys are compared, so ZIP does not catch ZIPPW and row order does not matter. When a
    // switch is repeated, the last value wins.
    for (const auto &s : strings) {
        if (key.CompareNoCase(s.name) == 0) {
            this->*s.field = value;
            return;
        }
    }
    // For these switches the presence of the key decides and a value is ignored: N=0 still clears
    // m_bShutdown.
    if (key.CompareNoCase("APP") == 0)
        m_bApp = true;
    else if (key.CompareNoCase("H") == 0)
        m_bHide = true;
    else if (key.CompareNoCase("N") == 0)
        m_bShutdown = false;
    else if (key.CompareNoCase("ZIPAES") == 0)
        m_bZipAes = true;
    else if (key.CompareNoCase("Q") == 0)
        m_bQuiet = true;
    else if (key.CompareNoCase("PASV") == 0)
        m_bPassive = true;
    else if (key.CompareNoCase("VERIFY") == 0)
        m_bVerify = true;
    else if (key.CompareNoCase("FTPS") == 0)
        m_bFtps = true;
}
