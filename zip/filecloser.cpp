#include "filecloser.h"

#include <utility>

CFileCloser::~CFileCloser()
{
    {
        CLockHold hold(m_lock);
        m_stopping = true;
        if (m_waiting)
            m_wakes.WakeAll();
    }
    // Files are queued only while the thread runs, and it closes all of them before it ends.
    if (m_thread.joinable())
        m_thread.join();
}

void CFileCloser::Close(std::unique_ptr<CSourceFile> file)
{
    if (!file)
        return;
    {
        CLockHold hold(m_lock);
        if (!m_started) {
            m_started = true;
            try {
                m_thread = std::thread(&CFileCloser::Run, this);
            } catch (const std::exception &) {
            }
        }
        if (m_thread.joinable()) {
            try {
                m_files.push_back(std::move(file));
            } catch (const std::bad_alloc &) {
                // Closed here, below, as without the thread.
            }
            if (!file) {
                if (m_waiting && m_files.size() >= kWakeAt)
                    m_wakes.WakeAll();
                return;
            }
        }
    }
    file.reset();
}

void CFileCloser::Run()
{
    std::vector<std::unique_ptr<CSourceFile>> closing;
    for (;;) {
        {
            CLockHold hold(m_lock);
            while (m_files.size() < kWakeAt && !m_stopping) {
                m_waiting = true;
                m_wakes.Wait(hold);
                m_waiting = false;
            }
            if (m_files.empty())
                return;
            // The vectors trade places: the one just emptied takes the next files.
            closing.swap(m_files);
        }
        closing.clear();
    }
}
