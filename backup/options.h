// The run options: every instruction of a backup run comes from a command-line switch.
#pragma once

#include "cmdline.h"
#include "text.h"

// Splits a text at every occurrence of a delimiter character: n delimiters give n + 1 fields,
// empty ones included. Fields are not trimmed.
class CStringArgs {
public:
    CStringArgs(const CString &text, char delimiter);
    ~CStringArgs();
    // The field at `index`, or an empty string when there is no such field.
    CString GetAt(int index) const;
    int GetSize() const { return m_fields.GetSize(); }

private:
    CStringArray m_fields;
};

// Replaces the content of `fields` with the fields of `text` split at `delimiter`; an empty
// text has no fields. The search is multibyte-aware.
void SplitString(const CString &text, char delimiter, CStringArray &fields);

// Switches: /KEY=value or -KEY=value, keys case-insensitive; the value is the text between
// the first and a second "=". Unknown keys and plain arguments are dropped silently.
class CBackupCommandLineInfo : public CCommandLineInfo {
public:
    void ParseParam(const char *param, BOOL isSwitch, BOOL isLast) override;

    bool m_bApp = false;      // APP: back up the whole application directory
    bool m_bHide = false;     // H: start with the progress window hidden
    bool m_bShutdown = true;  // N clears it: shut the running application down first
    CString m_strFiles;       // FILES: list file of patterns, relative to the application directory
    CString m_strFtp;         // FTP: server to upload to; empty means no upload
    CString m_strUser;        // UN
    CString m_strPassword;    // PW
    CString m_strDir;         // DIR: remote directory below the login directory
    CString m_strIni;         // INI: the application's INI file that receives the launch lock
    CString m_strZip;         // ZIP: the archive to write
    CString m_strZipPassword; // ZIPPW: archive password; empty means no encryption
    bool m_bZipAes = false;   // ZIPAES: encrypted entries are AES-256 (AE-2) entries
    bool m_bQuiet = false;    // Q: show no message box and wait for nobody; window as with H
    CString m_strLog;         // LOG: run log to append to; empty means no log
    bool m_bPassive = false;  // PASV: the upload's data connections are passive
    CString m_strTimeout;     // TIMEOUT: seconds the upload waits for the server; empty: the default
    CString m_strUnlock;      // UNLOCK: when the launch lock is lifted; EARLY: once the archive is complete
    CString m_strKeep;        // KEEP: generations of the archive to keep; empty: one archive, replaced
    bool m_bVerify = false;   // VERIFY: read the archive back before it replaces the old one
    bool m_bFtps = false;     // FTPS: the upload goes over TLS (explicit, AUTH TLS), passive
    CString m_strFtpsPin;     // FTPSPIN: SHA-256 fingerprint of the server's certificate to accept
};

// The UNLOCK value: empty (the lock is lifted as the run ends) or EARLY, letter case ignored
// (lifted once the archive is complete, before the upload). False for any other value.
bool ParseUnlockWhen(const std::string &value, bool &early);

// A password switch's value (PW, ZIPPW): "@path" names a file whose first line, without its
// line break (and a UTF-8 byte order mark), is the password; "@@" at the start stands for a
// literal "@"; any other value is the password itself. False, with the reason in `why` (which
// names the file, never what it holds), when the file cannot be read or its first line is
// empty. A relative path is taken from the current directory.
bool ResolveSecretValue(const std::string &value, std::string &secret, std::string &why);

// The run's options, filled once at start-up and only read afterwards.
extern CBackupCommandLineInfo g_options;
