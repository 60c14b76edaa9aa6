// Where the progress bar and the tray tip stand while the archive is written: file i of n
// begins at i/n of the bar, and the bytes of a large file move the bar and the tip's
// percentage on towards where the next file begins, as the writer puts them into the archive.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <functional>
#include <string>

// The arithmetic. The bar's range is 0 .. High(); file i begins at FileStart(i) = i × Step(),
// so FileStart(n) is High(): the bar is full when the last file's last byte is in. The tip's
// percentage at file i's start is i × 100 ÷ n (rounded down); within the file it grows with
// the bytes, but stays below (i + 1) × 100 ÷ n until the file is written, so the last file
// never shows 100%. Sizes of any length (to 2^64 - 1) are taken without overflow.
class CArchiveBar {
public:
    // Positions per file at most: finer than any bar is wide.
    static const int kSteps = 10000;

    explicit CArchiveBar(int files);
    int Files() const { return m_files; }
    int Step() const { return m_step; }
    int High() const { return m_files * m_step; }
    int FileStart(int file) const { return file * m_step; }
    // The bar's position with `done` of file `file`'s `size` bytes written (more than `size`
    // counts as `size`; a file of 0 bytes stays at its start).
    int Position(int file, uint64_t done, uint64_t size) const;
    // The tip's percentage then.
    int Percent(int file, uint64_t done, uint64_t size) const;

private:
    int m_files;
    int m_step;
};

// What the archive half shows, through `show` (the progress window's ShowStatus): each file's
// path as it begins, with the bar at the file's start and the tip "Zipping: P% Complete"; while
// a file's data is written, the bar and the tip's percentage at most every kRefreshMs and only
// when one of them moved (the status line stays the file's path); at the end the bar full with
// the last status and tip as they were.
class CArchiveProgress {
public:
    static const DWORD kRefreshMs = 100;
    using Show = std::function<void(const char *status, const char *tip, int position)>;
    using Clock = std::function<DWORD()>;

    CArchiveProgress(int files, Show show, Clock clock = nullptr);
    const CArchiveBar &Bar() const { return m_bar; }
    void BeginFile(int file, const char *path);
    void FileBytes(uint64_t done, uint64_t size);
    // Every file is in: the bar full, the status line and tip as the last file left them.
    void End();
    // Shows `status` as both texts with the bar full (the steps after the last file).
    void AfterFiles(const char *status);

private:
    void Report(int position, int percent);

    CArchiveBar m_bar;
    Show m_show;
    Clock m_clock;
    int m_file = -1;
    std::string m_path;
    std::string m_tip;
    int m_position = 0;
    int m_percent = 0;
    DWORD m_shownAt = 0;
};

// "Zipping: P% Complete".
std::string ZippingTip(int percent);
