// Placeholder archive half: the ZIP writer's real half replaces this file.
#include "options.h"
#include "worker.h"

#include <shlwapi.h>

bool CreateBackupArchive(CString &remoteName)
{
    char name[MAX_PATH] = {};
    lstrcpynA(name, g_options.m_strZip, sizeof name);
    PathStripPathA(name);
    remoteName = name;
    return true;
}
