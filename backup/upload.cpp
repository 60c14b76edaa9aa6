// Placeholder upload half: the FTP upload's real half replaces this file.
#include "worker.h"

bool UploadBackupArchive(const CString &)
{
    return true;
}
