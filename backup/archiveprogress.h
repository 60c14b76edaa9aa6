// Where the progress bar and the tray tip stand while the archive is written: they follow the
// work, not the count of files. Each listed file weighs its size as the listing gave it and a
// fixed cost for the work every file takes whatever its size (its look-up, open and headers),
// so that equal work moves the bar equally: a tree of one large file and many small ones is at
// about half when half of the bytes are in.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

// The arithmetic. The bar's range is 0 .. High(); file i begins at FileStart(i), the share of
// the work before it, and its bytes move the bar on towards FileStart(i + 1); FileStart(n) is
// High(): the bar is full when the last file's last byte is in. The tip's percentage is the
// share of the work done, rounded down, and never 100 before every file is in. Sizes of any
// length (to 2^64 - 1) are taken without overflow.
class CArchiveBar {
public:
    // The bar's range: finer than any bar is wide.
    static constexpr int kHigh = 10000;
    // The work of a file beside its bytes, counted as this many bytes of data.
    static constexpr uint64_t kFileCost = 16 * 1024;

    explicit CArchiveBar(const std::vector<uint64_t> &sizes);
    int Files() const { return static_cast<int>(m_before.size()) - 1; }
    int High() const { return Files() > 0 ? kHigh : 0; }
    int FileStart(int file) const;
    // The bar's position with `done` of file `file`'s `size` bytes written (more than `size`
    // counts as `size`; a file of 0 bytes, or of unknown size, stays at its start).
    int Position(int file, uint64_t done, uint64_t size) const;
    // The tip's percentage then.
    int Percent(int file, uint64_t done, uint64_t size) const;

private:
    // The share of the work done, from 0 to 1.
    double Done(int file, uint64_t done, uint64_t size) const;

    std::vector<double> m_before; // the work before each file; the last entry is the whole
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

    CArchiveProgress(const std::vector<uint64_t> &sizes, Show show, Clock clock = nullptr);
    const CArchiveBar &Bar() const { return m_bar; }
    void BeginFile(int file, const char *path);
    void FileBytes(uint64_t done, uint64_t size);
    // Every file is in: the bar full, the status line and tip as the last file left them.
    void End();
    // The read-back (VERIFY): "Verifying the archive" as both texts, the bar from its start to
    // its end as the archive's bytes are read (at most every kRefreshMs).
    void BeginVerify();
    void Verified(uint64_t done, uint64_t size);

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
