// Helpers of the Windows-side test programs (unit tests and fixture programs alike).
#pragma once

#include <windows.h>

#include <string>

// A window's text (ANSI), up to 4095 bytes of it.
std::string TextOf(HWND window);
// A window's class name.
std::string ClassOf(HWND window);

// Handles every message waiting for this thread's windows, then returns.
void Pump();
void PumpWide(); // the same through the UTF-16 calls, for windows of UTF-16 classes

// A new, empty folder under the system's temporary folder; with all it holds (read-only files
// too) removed when the object goes.
class TempFolder {
public:
    // The folder's name begins with `prefix` and the process id, so that runs side by side and
    // a leftover of an earlier run never meet.
    explicit TempFolder(const std::string &prefix);
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &Path() const { return m_path; }
    // The path of `name` in the folder.
    std::string operator/(const std::string &name) const { return m_path + "\\" + name; }

private:
    std::string m_path;
};

// Removes a folder and everything in it; read-only files too.
void RemoveTree(const std::string &path);

// Writes `bytes` as the whole content of the file at `path`; false when it cannot be written.
bool WriteBytes(const std::string &path, const std::string &bytes);
// The content of the file at `path`; empty when it cannot be read.
std::string ReadBytes(const std::string &path);
// A SYSTEMTIME of the given date and time, its other fields zero but the milliseconds.
SYSTEMTIME MakeSystemTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                          WORD milliseconds = 0);
