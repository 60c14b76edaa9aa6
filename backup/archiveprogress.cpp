/*
 * Turns bytes written or read back into a bar position, a percentage and calls of the show
 * callback. CArchiveBar sums the files' weights once, so a query needs just two neighbouring sums
 * and the written share of one file. CArchiveProgress remembers what it last showed and drops
 * updates that come too soon or change nothing. BeginFile must come before FileBytes and End,
 * which do nothing without a file; BeginVerify starts the bar over for Verified.
 */
#include "archiveprogress.h"

#include <utility>

namespace {

// The written share of a file, from 0 to 1: exactly 1 only when all of it is.
double WrittenShare(uint64_t done, uint64_t size)
{
    // Tested before done >= size, which 0 of 0 would also meet: BeginFile passes 0, 0 to get the
    // file's start.
    if (size == 0)
        return 0;
    if (done >= size)
        return 1;
    double share = static_cast<double>(done) / static_cast<double>(size);
    // Near 2^64 two different counts can round to the same double and divide to 1; the cap keeps
    // an unfinished file short of its end.
    return share < 1 ? share : 0.999999;
}

} // namespace

CArchiveBar::CArchiveBar(const std::vector<uint64_t> &sizes)
{
    m_before.reserve(sizes.size() + 1);
    double work = 0;
    m_before.push_back(work);
    for (uint64_t size : sizes) {
        work += static_cast<double>(size) + static_cast<double>(kFileCost);
        m_before.push_back(work);
    }
}

double CArchiveBar::Done(int file, uint64_t done, uint64_t size) const
{
    if (Files() <= 0 || file < 0)
        return 0;
    if (file >= Files())
        return 1;
    double whole = m_before.back();
    // With sizes 16384 and 0 the sums are 0, 32768 and 49152: half of file 0 gives 16384 / 49152,
    // position 3333, and file 1 starts at 6666.
    double at = m_before[file] + (m_before[file + 1] - m_before[file]) * WrittenShare(done, size);
    return at < whole ? at / whole : 1;
}

int CArchiveBar::FileStart(int file) const
{
    return static_cast<int>(Done(file, 0, 0) * kHigh);
}

int CArchiveBar::Position(int file, uint64_t done, uint64_t size) const
{
    if (Files() <= 0)
        return 0;
    if (file >= Files() - 1 && size > 0 && done >= size)
        return kHigh; // the last byte fills the bar exactly, whatever the rounding
    int position = static_cast<int>(Done(file, done, size) * kHigh);
    return position < kHigh ? position : kHigh;
}

int CArchiveBar::Percent(int file, uint64_t done, uint64_t size) const
{
    int percent = static_cast<int>(Done(file, done, size) * 100);
    return percent < 99 ? percent : 99;
}

std::string ZippingTip(int percent)
{
    return "Zipping: " + std::to_string(percent) + "% Complete";
}

CArchiveProgress::CArchiveProgress(const std::vector<uint64_t> &sizes, Show show, Clock clock)
    : m_bar(sizes), m_show(std::move(show)), m_clock(clock ? std::move(clock) : Clock(GetTickCount))
{
}

void CArchiveProgress::BeginFile(int file, const char *path)
{
    m_file = file;
    m_path = path;
    m_percent = m_bar.Percent(file, 0, 0);
    m_tip = ZippingTip(m_percent);
    m_position = m_bar.FileStart(file);
    m_shownAt = m_clock();
    m_show(m_path.c_str(), m_tip.c_str(), m_position);
}

void CArchiveProgress::FileBytes(uint64_t done, uint64_t size)
{
    if (m_file < 0)
        return;
    DWORD now = m_clock();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x60 is 112
    // ms.
    if (now - m_shownAt < kRefreshMs)
        return;
    int position = m_bar.Position(m_file, done, size);
    int percent = m_bar.Percent(m_file, done, size);
    if (position == m_position && percent == m_percent)
        return;
    m_shownAt = now;
    Report(position, percent);
}

void CArchiveProgress::Report(int position, int percent)
{
    if (percent != m_percent)
        m_tip = ZippingTip(percent);
    m_position = position;
    m_percent = percent;
    m_show(m_path.c_str(), m_tip.c_str(), m_position);
}

void CArchiveProgress::End()
{
    if (m_file < 0)
        return;
    m_position = m_bar.High();
    m_show(m_path.c_str(), m_tip.c_str(), m_position);
}

namespace {

const char kVerifying[] = "Verifying the archive";

} // namespace

void CArchiveProgress::BeginVerify()
{
    m_position = 0;
    m_shownAt = m_clock();
    m_show(kVerifying, kVerifying, m_position);
}

void CArchiveProgress::Verified(uint64_t done, uint64_t size)
{
    DWORD now = m_clock();
    int position = size == 0 || done >= size ? m_bar.High()
                                             : static_cast<int>(static_cast<double>(done) / size * m_bar.High());
    // The full position skips the wait, since no later call may come to show it.
    if (position == m_position || (now - m_shownAt < kRefreshMs && position != m_bar.High()))
        return;
    m_shownAt = now;
    m_position = position;
    m_show(kVerifying, kVerifying, m_position);
}
