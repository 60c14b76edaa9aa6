// The worker's archive half (CreateBackupArchive, declared with the worker) and its helper.
#pragma once

// Creates the missing directories of an archive path, left to right. A bare file name, a path
// of MAX_PATH bytes or more, and directories that cannot be made are left as they are: creating
// the archive then reports the path.
void CreatePathDirectories(const char *path);
