// The run plan's last step: what the switches name is read and reserved (see options.h).
#include "options.h"

#include "generations.h"
#include "launchlock.h"

#include <windows.h>

#include <string>

namespace {

// Reads a whole small file that nobody else may write meanwhile: false when it cannot be
// opened (`opened` false) or read to its end.
bool ReadWholeFile(const CString &path, std::string &bytes, bool &opened)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    opened = file != INVALID_HANDLE_VALUE;
    if (!opened)
        return false;
    bytes.clear();
    char block[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, block, sizeof block, &got, nullptr)) {
            CloseHandle(file);
            return false;
        }
        if (got == 0)
            break;
        bytes.append(block, got);
    }
    CloseHandle(file);
    return true;
}

} // namespace

bool CBackupCommandLineInfo::Resolve(std::string &refusal)
{
    RunPlan &p = m_plan;
    // Passwords named by a file are read now: a file that cannot be read ends the run as a bad
    // switch does.
    struct Secret {
        const char *key;
        const std::string *value;
        std::string *secret;
        bool needed;
    } secrets[] = {{"PW", &m_passwordValue, &p.password, p.Uploads()},
                   {"ZIPPW", &m_zipPasswordValue, &p.zipPassword, true}};
    for (const Secret &s : secrets) {
        std::string why;
        if (s.needed && !ResolveSecretValue(*s.value, *s.secret, why)) {
            refusal = std::string("The password file of the ") + s.key + " switch cannot be used: " + why + "." +
                      " Backup Terminated.";
            return false;
        }
    }

    if (!p.m_bApp) {
        std::string bytes;
        bool opened = false;
        if (!ReadWholeFile(p.m_strFiles, bytes, opened)) {
            // A list read only in part would back up only part of what was asked for.
            refusal = std::string(opened ? "Cannot read file: " : "Cannot open file: ") + p.m_strFiles.Str() +
                      ".\r\n\r\nBackup Terminated.";
            return false;
        }
        p.listLines = SplitListFile(bytes);
    }

    if (!p.m_strIni.IsEmpty()) {
        CString lockPath = LaunchLockPath(p.m_strIni);
        if (!LaunchLockPathFits(lockPath)) {
            // Cut short, the path would name another file: the lock would guard nothing.
            refusal = "The INI file's path is too long: " + p.m_strIni.Str() + ".\r\n\r\nBackup Terminated.";
            return false;
        }
        p.lockPath = lockPath;
    }

    DWORD attributes = GetFileAttributesA(p.m_strZip);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        refusal = "The ZIP path names a folder, not an archive: " + p.m_strZip.Str() +
                  ". Give the archive's file name too, as in /ZIP=D:\\Backups\\app.zip." + " Backup Terminated.";
        return false;
    }
    p.archivePath = p.m_strZip;
    if (p.keep > 0) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        p.archivePath = ReserveGenerationPath(p.m_strZip, now);
        if (p.archivePath.IsEmpty()) {
            refusal = "No name is free for a new archive beside " + p.m_strZip.Str() + "." + " Backup Terminated.";
            return false;
        }
    }
    return true;
}
