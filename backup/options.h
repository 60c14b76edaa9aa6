// The run options: every instruction of a backup run comes from a command-line switch. The
// switches are parsed once, at start-up, into one typed run plan; nothing else in the program
// reads a switch, and every part of the run reads the plan.
//
// A plan is made in three steps, each refusing what it can know to be wrong, before the run
// touches anything (the INI file, the application, the archive):
//   1. ParseParam, for each argument: the switch's name and the form of its value (numbers,
//      fixed words, the certificate pin); an unknown switch or a plain argument is refused.
//   2. Complete: what the switches say together (no selection, no ZIP path, FTPSPIN without
//      FTPS). Pure, like step 1, so that any command line can be checked without a file.
//   3. Resolve: what needs the files named (passwords read from their files, the list file's
//      lines, the launch lock's path, the archive path and the generation it reserves).
#pragma once

#include "cmdline.h"
#include "text.h"

#include <windows.h>

#include <string>
#include <vector>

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

// The highest KEEP value taken.
const unsigned kMaxKeepCount = 9999;

// The KEEP value: empty (no generations: 0) or a whole number from 1 to kMaxKeepCount, digits
// only. False for any other value.
bool ParseKeepCount(const std::string &value, unsigned &count);

// The compression level of a run without LEVEL: archives stay byte for byte as they were.
const int kDefaultCompressionLevel = 6;

// One line of the list file, in UTF-8. A line of a UTF-8 list whose bytes are not UTF-8 names no
// file: it is kept, to be reported as left out.
struct ListLine {
    CString text;
    bool exact = true;
};

// Everything a run was told to do, with every value resolved. Filled at start-up, before the
// launch lock is written; only read afterwards, by both threads.
struct RunPlan {
    // --- what to back up
    bool m_bApp = false;            // APP: the whole application directory
    CString m_strFiles;             // FILES: the list file, as given
    bool listFileIgnored = false;   // FILES given beside APP: APP wins, and the log says so
    std::vector<ListLine> listLines; // the list file's lines (FILES without APP), read at start-up

    // --- start-up
    bool m_bHide = false;           // H: the progress window starts hidden
    bool m_bQuiet = false;          // Q: no message box; the log has every message
    bool m_bShutdown = true;        // N clears it: shut the running application down first
    bool shutdownIfRunning = false; // IFRUNNING: no running application is no failure
    bool showUsage = false;         // ? or HELP: show the switches, do nothing else
    CString m_strIni;               // INI, as given
    CString lockPath;               // the launch lock's INI file; empty when INI is not given
    CString m_strLog;               // LOG: the run log; empty: none

    // --- the archive
    CString m_strZip;               // ZIP, as given
    CString archivePath;            // the archive this run writes: ZIP, or with KEEP its generation
    std::string zipPassword;        // ZIPPW, read from its file for "@path"; empty: no encryption
    bool m_bZipAes = false;         // ZIPAES: encrypted entries are AES-256 (AE-2)
    bool m_bVerify = false;         // VERIFY: read the archive back before it replaces the old one
    int level = kDefaultCompressionLevel; // LEVEL: 0 stores, 1 fastest .. 9 smallest
    unsigned keep = 0;              // KEEP: generations to keep; 0: one archive, replaced
    bool unlockEarly = false;       // UNLOCK=EARLY: the lock is lifted once the archive is complete

    // --- the upload (when m_strFtp is not empty)
    CString m_strFtp;               // FTP: the server, as given
    std::string ftpHost;            // ... its host name or address (an IPv6 literal without brackets)
    unsigned short ftpPort = 21;    // ... and its port
    std::string user;               // UN
    std::string password;           // PW, read from its file for "@path"
    std::string dir;                // DIR: remote directory below the login directory
    bool passive = false;           // PASV (FTPS is always passive)
    bool ftps = false;              // FTPS: explicit TLS
    std::string pinDigest;          // FTPSPIN: the SHA-256 digest to accept; empty: the chain policy
    unsigned timeoutSeconds = 0;    // TIMEOUT, or the default

    bool Uploads() const { return !m_strFtp.IsEmpty(); }
};

// The option object: ParseParam fills its plan one argument at a time; the first refusal is
// kept, and the later arguments are still looked at only for ? and HELP.
class CBackupCommandLineInfo : public CCommandLineInfo {
public:
    CBackupCommandLineInfo();
    void ParseParam(const char *param, BOOL isSwitch, BOOL isLast) override;

    // Step 2: the switches taken together. False, with the message that ends the run, when they
    // cannot make a run (the first refusal of step 1 comes first). With ? or HELP, true.
    bool Complete(std::string &refusal);
    // Step 3: reads what the switches name. False, with the message that ends the run.
    bool Resolve(std::string &refusal);

    RunPlan m_plan;

private:
    void Refuse(const std::string &text);

    std::string m_refusal;          // the first refusal of step 1
    std::string m_zipPasswordValue; // ZIPPW and PW as given ("@path" still to read)
    std::string m_passwordValue;
    bool m_ftpsPinGiven = false;
};

// The whole of a command line (the arguments after the program's name) through steps 1 and
// 2: what a site's scheduled task would be told at start-up, without reading a file. False,
// with the refusal's text.
bool CheckRunSwitches(const std::vector<std::string> &arguments, std::string &refusal);

// The text ? and HELP show: every switch on one line, and the exit codes.
std::string UsageText();

// A password switch's value (PW, ZIPPW): "@path" names a file whose first line, without its
// line break (and a UTF-8 byte order mark), is the password; "@@" at the start stands for a
// literal "@"; any other value is the password itself. False, with the reason in `why` (which
// names the file, never what it holds), when the file cannot be read or its first line is
// empty. A relative path is taken from the current directory.
bool ResolveSecretValue(const std::string &value, std::string &secret, std::string &why);

// The lines of a list file's bytes: a line ends at a line feed, a carriage return before it is
// dropped, a last line without one counts. Each line is given in UTF-8: with a UTF-8 byte order
// mark the text is UTF-8 already (a line that is not valid UTF-8 is marked inexact); without one
// the bytes are the ANSI code page's, converted.
std::vector<ListLine> SplitListFile(const std::string &bytes);

// The option object of the run, and its plan.
extern CBackupCommandLineInfo g_options;
inline const RunPlan &Plan()
{
    return g_options.m_plan;
}
