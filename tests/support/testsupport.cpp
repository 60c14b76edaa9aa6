/*
 * Wraps the Win32 calls that tests need for window texts, message queues, scratch folders and
 * whole files. TempFolder makes its folder when constructed and passes it to RemoveTree when
 * destroyed; the file functions keep their handles in a UniqueFileHandle. Apart from PumpWide, the
 * calls are the ANSI ones, so paths and texts are in the ANSI code page.
 */
#include "testsupport.h"

#include "uniquehandle.h"


std::string TextOf(HWND window)
{
    // No WM_GETTEXTLENGTH first: for a window of another process that is a message sent to a
    // thread that may be busy, where GetWindowText of its caption is not.
    char text[4096] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string ClassOf(HWND window)
{
    char name[257] = {}; // a class name has at most 256 characters
    GetClassNameA(window, name, sizeof name);
    return name;
}

void Pump()
{
    MSG msg;
    // The null window takes in messages of every window of this thread and those posted to the
    // thread itself.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void PumpWide()
{
    MSG msg;
    // The ANSI calls would turn typed characters into the code page and lose those it lacks.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

TempFolder::TempFolder(const std::string &prefix)
{
    char base[MAX_PATH + 1] = {};
    DWORD n = GetTempPathA(sizeof base, base);
    // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small; both
    // give an empty root.
    std::string root(base, n < sizeof base ? n : 0);
    if (!root.empty() && root.back() != '\\')
        root += '\\';
    std::string stem = root + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-";
    for (unsigned i = 0;; ++i) {
        std::string path = stem + std::to_string(i);
        if (CreateDirectoryA(path.c_str(), nullptr)) {
            m_path = path;
            return;
        }
        // Only a name already taken leads to the next number; another error would just repeat.
        if (GetLastError() != ERROR_ALREADY_EXISTS || i == 10000) {
            m_path = path; // nothing made: the test's own checks fail on it
            return;
        }
    }
}

TempFolder::~TempFolder()
{
    RemoveTree(m_path);
}

// Works depth first, because RemoveDirectoryA removes only empty folders.
void RemoveTree(const std::string &path)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            // Following these two would lead back into this folder or up into its parent.
            if (name == "." || name == "..")
                continue;
            std::string inner = path + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(inner);
            } else {
                // DeleteFileA refuses a read-only file.
                SetFileAttributesA(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(inner.c_str());
            }
        } while (FindNextFileA(search, &found));
        // An open search keeps the folder in use, so it is closed before the removal.
        FindClose(search);
    }
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryA(path.c_str());
}

bool WriteBytes(const std::string &path, const std::string &bytes)
{
    UniqueFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file)
        return false;
    DWORD done = 0;
    BOOL written = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    // reset() stands first so that it runs whatever WriteFile returned.
    return file.reset() && written && done == bytes.size();
}

std::string ReadBytes(const std::string &path)
{
    UniqueFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    std::string bytes;
    char block[65536];
    DWORD got = 0;
    // A successful read of 0 bytes is the end of the file; an error also ends the loop and keeps
    // what was read so far.
    while (file && ReadFile(file.get(), block, sizeof block, &got, nullptr) && got > 0)
        bytes.append(block, got);
    return bytes;
}

SYSTEMTIME MakeSystemTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD milliseconds)
{
    // wDayOfWeek stays 0 whatever the date.
    SYSTEMTIME t = {};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = milliseconds;
    return t;
}
