#include "archiveprogress.h"

#include <utility>

namespace {

// A file's share written, in units of 1/2^20: exactly kWhole when all of it is, less when not.
const int kFractionBits = 20;
const uint64_t kWhole = uint64_t(1) << kFractionBits;

uint64_t WrittenShare(uint64_t done, uint64_t size)
{
    if (size == 0)
        return 0;
    if (done >= size)
        return kWhole;
    // Both cut to 40 bits, so that done × 2^20 fits in 64; the cut may round a share just short
    // of the whole up to it, which a file not all written never shows.
    uint64_t d = done, s = size;
    while (s >= (uint64_t(1) << 40)) {
        d >>= 1;
        s >>= 1;
    }
    uint64_t share = d * kWhole / s;
    return share < kWhole ? share : kWhole - 1;
}

} // namespace

CArchiveBar::CArchiveBar(int files)
    : m_files(files > 0 ? files : 0), m_step(files > 0 && files < kSteps ? kSteps / files : 1)
{
}

int CArchiveBar::Position(int file, uint64_t done, uint64_t size) const
{
    return FileStart(file) + static_cast<int>(m_step * WrittenShare(done, size) >> kFractionBits);
}

int CArchiveBar::Percent(int file, uint64_t done, uint64_t size) const
{
    if (m_files == 0)
        return 0;
    uint64_t share = WrittenShare(done, size);
    if (share == kWhole)
        --share; // the file's end is the next one's start, which tells its own percentage
    // At most 2^31 × 2^20 × 100 < 2^58.
    uint64_t units = (static_cast<uint64_t>(file) << kFractionBits) + share;
    return static_cast<int>(units * 100 / (static_cast<uint64_t>(m_files) << kFractionBits));
}

std::string ZippingTip(int percent)
{
    return "Zipping: " + std::to_string(percent) + "% Complete";
}

CArchiveProgress::CArchiveProgress(int files, Show show, Clock clock)
    : m_bar(files), m_show(std::move(show)), m_clock(clock ? std::move(clock) : Clock(GetTickCount))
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

void CArchiveProgress::AfterFiles(const char *status)
{
    m_show(status, status, m_bar.High());
}
