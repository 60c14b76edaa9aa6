// The archive core on files held in memory, natively under the sanitizers: what the writer
// makes reads back with zlib to the files' bytes, and is the same archive, byte for byte,
// whatever the threads compressing ahead and their budget; files that fail partway through the
// list (a read error, a file gone when opened, one that grows while read) end the same way
// with every thread count, and every file opened is closed again.
#include "exception.h"
#include "filecloser.h"
#include "memoryio.h"
#include "zipreader.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kRoot = "C:\\data";

// Text-like bytes that deflate well but not trivially.
std::string Text(size_t size, uint32_t seed)
{
    static const char *const words[] = {"SELECT ", "FROM ", "customer ", "invoice ", "2026-12-15 ",
                                        "NULL ",   "queue\r\n", "order_id ", "= ", "total "};
    std::string out;
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += words[(x >> 16) % 10];
        if ((x >> 8) % 7 == 0)
            out += std::to_string(x % 100000);
    }
    out.resize(size);
    return out;
}

// Bytes deflate cannot shrink.
std::string Noise(size_t size, uint32_t seed)
{
    std::string out(size, '\0');
    uint32_t x = seed | 1;
    for (char &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

const size_t kChunk = CFileDeflater::kChunk;

// Every kind of file the threads treat apart: empty, stored (1 to 4 bytes), small deflated ones
// read whole, one just short of a chunk and one of exactly a chunk, shared ones (two chunks and
// more, of whole chunks and not), noise that deflate leaves as long as it was.
std::vector<std::pair<std::string, std::string>> Files()
{
    return {
        {"empty.txt", ""},
        {"one.txt", "x"},
        {"four.txt", "abcd"},
        {"five.txt", "abcde"},
        {"small.sql", Text(3000, 1)},
        {"sub\\nested.sql", Text(40000, 2)},
        {"short-of-chunk.dat", Text(kChunk - 1, 3)},
        {"chunk.dat", Text(kChunk, 4)},
        {"shared.dat", Text(2 * kChunk + 12345, 5)},
        {"whole-chunks.dat", Text(3 * kChunk, 6)},
        {"noise.bin", Noise(kChunk + 777, 7)},
        {"after.txt", Text(100, 8)},
    };
}

struct Outcome {
    std::string archive;
    std::vector<ZipAddResult> results;
    std::string failure; // the exception AddFile threw, if any, and at which file
};

// Writes `paths` (found in `files`) with `threads` threads compressing ahead within `budget`, at
// compression level `level`.
Outcome Write(CMemoryFiles &files, const std::vector<std::string> &paths, unsigned threads, size_t budget,
              int level = CZipWriter::kDefaultLevel)
{
    Outcome outcome;
    CMemoryArchive sink;
    {
        CZipWriter writer;
        writer.SetFileSource(files);
        writer.CreateOn(sink, "memory.zip");
        writer.SetRootPath(kRoot.c_str());
        EXPECT_TRUE(writer.SetCompressionLevel(level));
        writer.CompressAhead(paths, threads, budget);
        try {
            for (const std::string &path : paths)
                outcome.results.push_back(writer.AddFile(path.c_str()));
            writer.Close();
        } catch (const CFileException &e) {
            outcome.failure = "file exception at " + std::to_string(outcome.results.size()) + ": cause " +
                              std::to_string(e.m_cause) + ", error " + std::to_string(e.m_lOsError) + ", " +
                              e.m_strFileName;
        } catch (const CException &e) {
            outcome.failure = "exception at " + std::to_string(outcome.results.size()) + ": " + e.Description();
        }
    }
    EXPECT_EQ(0, files.OpenCount()) << "a file was left open";
    outcome.archive = sink.bytes;
    return outcome;
}

std::string Entry(const std::string &name)
{
    std::string entry = name;
    for (char &c : entry)
        c = c == '\\' ? '/' : c;
    return entry;
}

// Puts the files in `files` under kRoot; their paths, in list order.
std::vector<std::string> PutAll(CMemoryFiles &files, const std::vector<std::pair<std::string, std::string>> &listed)
{
    std::vector<std::string> paths;
    for (const auto &file : listed) {
        paths.push_back(kRoot + "\\" + file.first);
        files.Put(paths.back(), file.second);
    }
    return paths;
}

struct Budget {
    const char *name;
    size_t bytes;
};

class RoundTrip : public ::testing::TestWithParam<Budget> {};

// Writes the files at `level` alone and with 2 to 4 threads ahead within `budget`: the archive
// reads back to the files, stored where the level or the size says so, and is the same whatever
// the threads. Returns its size.
size_t CheckRoundTrip(size_t budget, int level)
{
    const auto listed = Files();
    CMemoryFiles files;
    const std::vector<std::string> paths = PutAll(files, listed);
    Outcome alone = Write(files, paths, 1, budget, level);
    EXPECT_EQ("", alone.failure);
    std::vector<ReadZipEntry> entries;
    std::string error;
    EXPECT_TRUE(ReadZip(alone.archive, entries, error)) << error;
    EXPECT_EQ(listed.size(), entries.size());
    for (size_t i = 0; i < entries.size() && i < listed.size(); ++i) {
        const auto &file = listed[i];
        EXPECT_EQ(Entry(file.first), entries[i].name);
        EXPECT_TRUE(entries[i].content == file.second) << file.first << ": content differs";
        EXPECT_EQ(level == CZipWriter::kStoreLevel || file.second.size() < 5 ? 0 : 8, entries[i].method) << file.first;
    }
    for (unsigned threads = 2; threads <= 4; ++threads) {
        Outcome ahead = Write(files, paths, threads, budget, level);
        EXPECT_EQ("", ahead.failure) << threads << " threads";
        EXPECT_TRUE(ahead.archive == alone.archive) << threads << " threads: the archive differs";
    }
    return alone.archive.size();
}

TEST_P(RoundTrip, ReadsBackAndMatchesOneThreadForEveryThreadCount)
{
    CheckRoundTrip(GetParam().bytes, CZipWriter::kDefaultLevel);
}

INSTANTIATE_TEST_SUITE_P(Budgets, RoundTrip,
                         ::testing::Values(Budget{"OneByte", 1}, Budget{"Small", 300u << 10},
                                           Budget{"Default", CZipWriter::kAheadBudget}),
                         [](const ::testing::TestParamInfo<Budget> &info) { return std::string(info.param.name); });

// Every compression level, 0 storing every entry; the levels trade speed for size as zlib's do.
TEST(Levels, EveryLevelReadsBackAndIsTheSameArchiveWhateverTheThreads)
{
    std::vector<size_t> sizes;
    for (int level = CZipWriter::kStoreLevel; level <= CZipWriter::kSmallestLevel; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        sizes.push_back(CheckRoundTrip(CZipWriter::kAheadBudget, level));
    }
    EXPECT_GT(sizes[0], sizes[1]) << "level 1 deflates";
    EXPECT_GT(sizes[1], sizes[6]) << "level 6 is smaller than level 1";
    EXPECT_GE(sizes[6], sizes[9]) << "level 9 is no larger than level 6";
}

// Files that fail partway through the list, and where each one shows.
struct MidListCase {
    const char *name;
    CMemoryFiles::File file;
    std::string expected; // the result of its AddFile, or the failure it throws
};

std::vector<MidListCase> MidListCases()
{
    std::vector<MidListCase> cases;
    CMemoryFiles::File file;

    file.content = Text(3 * kChunk, 11);
    file.readErrorAt = kChunk + 5000;
    cases.push_back({"ReadErrorInSharedFile", file,
                     "file exception at 2: cause 8, error 30, " + kRoot + "\\failing.dat"});

    file = CMemoryFiles::File();
    file.content = Text(20000, 12);
    file.readErrorAt = 100;
    file.readError = 23; // ERROR_CRC
    cases.push_back({"ReadErrorInSmallFile", file,
                     "file exception at 2: cause 8, error 23, " + kRoot + "\\failing.dat"});

    file = CMemoryFiles::File();
    file.content = Text(5000, 13);
    file.openError = ERROR_FILE_NOT_FOUND;
    cases.push_back({"GoneWhenOpened", file, "left out: 2"});

    file = CMemoryFiles::File();
    file.content = Text(5000, 13);
    file.openError = ERROR_SHARING_VIOLATION;
    cases.push_back({"HeldWithoutSharing", file, "left out: 32"});

    file = CMemoryFiles::File();
    file.content = Text(3 * kChunk, 14);
    file.growAt = kChunk;
    file.growth = "more";
    cases.push_back({"GrowsWhileRead", file, "left out: " + std::to_string(kErrorChangedWhileRead)});

    // Files short enough to be read whole ahead, written to between two blocks of their read:
    // ahead as alone, no entry holds a file torn between two states.
    file = CMemoryFiles::File();
    file.content = Text(100000, 15);
    file.growAt = 65536;
    file.growth = "more";
    cases.push_back({"GrowsWhileReadWhole", file, "left out: " + std::to_string(kErrorChangedWhileRead)});

    file = CMemoryFiles::File();
    file.content = Text(100000, 16);
    file.growAt = 65536;
    file.rewrite = Text(100000, 17);
    cases.push_back({"RewrittenWhileReadWhole", file, "left out: " + std::to_string(kErrorChangedWhileRead)});

    return cases;
}

class MidList : public ::testing::TestWithParam<MidListCase> {};

TEST_P(MidList, EndsTheSameWithEveryThreadCount)
{
    std::vector<std::string> paths = {kRoot + "\\first.sql", kRoot + "\\large.dat", kRoot + "\\failing.dat",
                                      kRoot + "\\next.sql", kRoot + "\\last.dat"};
    std::string alone;
    for (unsigned threads = 1; threads <= 3; ++threads) {
        for (size_t budget : {size_t(1), size_t(300u << 10)}) {
            // Each run gets the files as they were: a file that grows has grown after a run.
            CMemoryFiles fresh;
            fresh.Put(paths[0], Text(7000, 21));
            fresh.Put(paths[1], Text(2 * kChunk + 99, 22));
            fresh.Put(paths[2], GetParam().file);
            fresh.Put(paths[3], Text(9000, 23));
            fresh.Put(paths[4], Text(kChunk + 1, 24));
            Outcome outcome = Write(fresh, paths, threads, budget);
            std::string where = std::to_string(threads) + " threads, budget " + std::to_string(budget);
            if (!outcome.failure.empty()) {
                EXPECT_EQ(GetParam().expected, outcome.failure) << where;
                ASSERT_EQ(2u, outcome.results.size()) << where;
                continue;
            }
            ASSERT_EQ(paths.size(), outcome.results.size()) << where;
            for (size_t i = 0; i < paths.size(); ++i) {
                if (i == 2)
                    EXPECT_EQ(GetParam().expected, "left out: " + std::to_string(outcome.results[i].error)) << where;
                else
                    EXPECT_TRUE(outcome.results[i].added) << where << ": " << paths[i];
            }
            std::vector<ReadZipEntry> entries;
            std::string error;
            ASSERT_TRUE(ReadZip(outcome.archive, entries, error)) << where << ": " << error;
            ASSERT_EQ(4u, entries.size()) << where;
            EXPECT_EQ("next.sql", entries[2].name) << where;
            EXPECT_TRUE(entries[2].content == Text(9000, 23)) << where;
            if (alone.empty())
                alone = outcome.archive;
            EXPECT_TRUE(outcome.archive == alone) << where << ": the archive differs";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, MidList, ::testing::ValuesIn(MidListCases()),
                         [](const ::testing::TestParamInfo<MidListCase> &info) { return std::string(info.param.name); });

// A long list of small files, one of them gone when opened and a shared one among them: the
// files are opened ahead of the thread that reads them, and still each one is opened once,
// none is left open, and every thread count writes the archive one thread writes.
TEST(ManyFiles, EachIsOpenedOnceAndTheArchiveIsTheSameWhateverTheThreads)
{
    std::vector<std::pair<std::string, std::string>> listed;
    for (uint32_t i = 0; i < 400; ++i)
        listed.push_back({"f" + std::to_string(i) + ".txt", Text(i * 37 % 9000, i)});
    listed[200] = {"large.dat", Text(3 * kChunk + 5, 999)};
    CMemoryFiles::File gone;
    gone.content = Text(4000, 1000);
    gone.openError = ERROR_FILE_NOT_FOUND;
    std::string alone;
    for (unsigned threads = 1; threads <= 4; ++threads) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        CMemoryFiles files;
        const std::vector<std::string> paths = PutAll(files, listed);
        files.Put(paths[123], gone);
        Outcome outcome = Write(files, paths, threads, CZipWriter::kAheadBudget);
        ASSERT_EQ("", outcome.failure);
        ASSERT_EQ(paths.size(), outcome.results.size());
        EXPECT_FALSE(outcome.results[123].added);
        EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), outcome.results[123].error);
        for (const std::string &path : paths)
            EXPECT_EQ(1, files.OpensOf(path)) << path;
        if (alone.empty()) {
            alone = outcome.archive;
            std::vector<ReadZipEntry> entries;
            std::string error;
            ASSERT_TRUE(ReadZip(alone, entries, error)) << error;
            ASSERT_EQ(listed.size() - 1, entries.size());
            EXPECT_TRUE(entries[199].content == listed[200].second);
        }
        EXPECT_TRUE(outcome.archive == alone) << "the archive differs";
    }
}

// A file that tells the thread it is closed on.
class ClosedOn : public CSourceFile {
public:
    ClosedOn(std::mutex &lock, std::vector<std::thread::id> &closed) : m_lock(lock), m_closed(closed) {}
    ~ClosedOn() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closed.push_back(std::this_thread::get_id());
    }
    ClosedOn(const ClosedOn &) = delete;
    ClosedOn &operator=(const ClosedOn &) = delete;
    ClosedOn(ClosedOn &&) = delete;
    ClosedOn &operator=(ClosedOn &&) = delete;
    bool Read(void *, DWORD, DWORD &got, DWORD &) override { got = 0; return true; }
    bool Seek(uint64_t, DWORD &) override { return true; }
    bool Size(uint64_t &size) override { size = 0; return true; }
    bool LastWriteTime(FILETIME &) override { return false; }

private:
    std::mutex &m_lock;
    std::vector<std::thread::id> &m_closed;
};

// Files handed over from two threads are closed while the closer lives, all on one thread of its
// own, but for the few of the last batch; those still handed over when it ends are closed by then.
TEST(FileCloser, ClosesTheFilesOnAThreadOfItsOwn)
{
    std::mutex lock;
    std::vector<std::thread::id> closed;
    auto count = [&]() {
        std::lock_guard<std::mutex> hold(lock);
        return closed.size();
    };
    {
        CFileCloser closer;
        closer.Close(nullptr);
        auto handOver = [&]() {
            for (int i = 0; i < 100; ++i)
                closer.Close(std::unique_ptr<CSourceFile>(new ClosedOn(lock, closed)));
        };
        std::thread first(handOver);
        std::thread second(handOver);
        first.join();
        second.join();
        // Soon, not at the end: a generous wait for every batch.
        const size_t batches = 200 - (CFileCloser::kWakeAt - 1);
        for (int waited = 0; count() < batches && waited < 1000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_LE(batches, count()) << "closed while the closer lives";
        for (int i = 0; i < 50; ++i)
            closer.Close(std::unique_ptr<CSourceFile>(new ClosedOn(lock, closed)));
    }
    ASSERT_EQ(250u, closed.size());
    for (const std::thread::id &on : closed) {
        EXPECT_EQ(closed[0], on);
        EXPECT_NE(std::this_thread::get_id(), on);
    }
}

// A write of the archive that fails is reported with the system's reason, under the archive's
// name.
TEST(ArchiveSink, WriteFailureNamesTheReason)
{
    CMemoryFiles files;
    files.Put(kRoot + "\\a.dat", Noise(200000, 3));
    CMemoryArchive sink;
    sink.failAt = 70000;
    CZipWriter writer;
    writer.SetFileSource(files);
    writer.CreateOn(sink, "full.zip");
    try {
        writer.AddFile((kRoot + "\\a.dat").c_str());
        writer.Close();
        FAIL() << "no failure";
    } catch (const CFileException &e) {
        EXPECT_EQ(CFileException::diskFull, e.m_cause);
        EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), e.m_lOsError);
        EXPECT_EQ("full.zip", e.m_strFileName);
    }
    writer.Discard();
    EXPECT_EQ(0, files.OpenCount());
}

} // namespace
