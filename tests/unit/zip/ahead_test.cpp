// Files compressed on several threads ahead of the writer: the archive is the one one thread
// writes, entry for entry and byte for byte, whatever the threads, the budget and the files.
#include "compressahead.h"
#include "exception.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class CompressAheadFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            c = c == '/' ? '-' : c;
        m_dir = std::string(base) + "ahead-" + std::to_string(GetCurrentProcessId()) + "-" + name;
        CreateDirectoryA(m_dir.c_str(), nullptr);
    }
    void TearDown() override
    {
        for (const std::string &path : m_made)
            DeleteFileA(path.c_str());
        RemoveDirectoryA(m_dir.c_str());
    }

    std::string Path(const std::string &name) { return m_dir + "\\" + name; }
    std::string Put(const std::string &name, const std::string &content)
    {
        std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << content;
        m_made.push_back(path);
        return path;
    }
    std::string Get(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Text-like bytes that deflate well but not trivially: deflating a few MiB of them takes a
    // while, which puts the small files behind them ahead of the writer.
    static std::string Text(size_t size, unsigned seed)
    {
        static const char *const words[] = {"SELECT ", "FROM ", "customer ", "invoice ", "2026-12-15 ", "NULL ",
                                            "oinsight ", "queue\r\n", "order_id ", "= "};
        std::string out;
        unsigned x = seed * 2654435761u + 1;
        while (out.size() < size) {
            x = x * 1103515245u + 12345u;
            out += words[(x >> 16) % 10];
            if ((x >> 8) % 7 == 0)
                out += std::to_string(x % 100000);
        }
        out.resize(size);
        return out;
    }

    // A slow file first, then fast ones of every kind: empty, stored (1..4 bytes), deflated, a
    // missing one, a file held open without sharing, one listed twice, then files around the
    // length that is read whole, and two large ones, of whole chunks and not.
    std::vector<std::string> Tree()
    {
        std::vector<std::string> list;
        list.push_back(Put("slow.dat", Text(3 << 20, 1)));
        list.push_back(Put("empty.txt", ""));
        for (int n = 1; n <= 5; ++n)
            list.push_back(Put("tiny" + std::to_string(n) + ".txt", std::string(n, 'x')));
        list.push_back(Path("missing.txt"));
        list.push_back(Put("held.txt", "held by another program"));
        for (int n = 0; n < 40; ++n)
            list.push_back(Put("small" + std::to_string(n) + ".txt", Text(100 + n * 997, n + 2)));
        list.push_back(list[3]);
        const size_t whole = static_cast<size_t>(CCompressAhead::kReadWhole);
        for (size_t length : {whole - 1, whole, whole + 1, whole + 40000})
            list.push_back(Put("edge" + std::to_string(length) + ".dat", Text(length, static_cast<unsigned>(length))));
        list.push_back(Put("large.dat", Text(2 << 20, 99)));
        list.push_back(Put("odd.dat", Text(700001, 98)));
        list.push_back(Put("last.txt", "the last file"));
        return list;
    }

    struct Run {
        std::string archive;
        std::vector<std::string> results; // "added" or the skip's system error, per file
    };

    // Writes the list with `threads` threads ahead (1: the writer alone); nothing held ahead
    // may pass `budget`.
    // With `listed`, the files are those of that list (one per path, in the same order) and go
    // in with what it says of them.
    Run Write(const std::vector<std::string> &list, unsigned threads, size_t budget, const char *password = "",
              const CFileList *listed = nullptr)
    {
        std::string zip = Path("out" + std::to_string(m_runs++) + ".zip");
        m_made.push_back(zip);
        Run run;
        CZipWriter writer;
        writer.Create(zip.c_str());
        writer.SetRootPath(m_dir.c_str());
        writer.SetPassword(password);
        if (listed)
            writer.CompressAhead(*listed, All(list.size()), threads, budget);
        else
            writer.CompressAhead(list, threads, budget);
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string &path = list[i];
            ListedFacts facts;
            bool known = listed && listed->Facts(i, facts);
            ZipAddResult result = writer.AddFile(path.c_str(), known ? &facts : nullptr);
            run.results.push_back(result.added ? "added" : std::to_string(result.error));
        }
        writer.Close();
        run.archive = Get(zip);
        return run;
    }

    // The paths as a list that told nothing of them, and the indices of all of its files.
    static CFileList Unlisted(const std::vector<std::string> &paths)
    {
        CFileList files;
        for (const std::string &path : paths)
            files.Add(path, nullptr);
        return files;
    }
    // The paths as the system's listing finds them, one by one: a missing file with no facts.
    static CFileList Listed(const std::vector<std::string> &paths)
    {
        CFileList files;
        for (const std::string &path : paths) {
            WIN32_FIND_DATAA found;
            HANDLE search = FindFirstFileA(path.c_str(), &found);
            if (search == INVALID_HANDLE_VALUE) {
                files.Add(path, nullptr);
                continue;
            }
            FindClose(search);
            ListedFacts facts;
            facts.attributes = found.dwFileAttributes;
            facts.lastWrite = found.ftLastWriteTime;
            facts.size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
            files.Add(path, &facts);
        }
        return files;
    }
    static std::vector<uint32_t> All(size_t count)
    {
        std::vector<uint32_t> indices;
        for (size_t i = 0; i < count; ++i)
            indices.push_back(static_cast<uint32_t>(i));
        return indices;
    }

    std::string m_dir;
    std::vector<std::string> m_made;
    int m_runs = 0;
};

TEST_F(CompressAheadFiles, ParallelArchiveIsByteForByteTheOneThreadArchive)
{
    // Threads and budget: enough for everything; less than one piece, so that every file is
    // compressed only when it is written; something in between.
    const struct {
        unsigned threads;
        size_t budget;
    } cases[] = {{2, CZipWriter::kAheadBudget}, {4, 1}, {3, 300 * 1024}};

    std::vector<std::string> list = Tree();
    HANDLE held = CreateFileA(Path("held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    Run alone = Write(list, 1, 0);
    ASSERT_EQ(alone.results.size(), list.size());
    EXPECT_EQ(alone.results[7], std::to_string(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(alone.results[8], std::to_string(ERROR_SHARING_VIOLATION));
    EXPECT_GT(alone.archive.size(), 1000000u);
    for (const auto &c : cases) {
        Run parallel = Write(list, c.threads, c.budget);
        EXPECT_EQ(alone.results, parallel.results) << c.threads << " threads, budget " << c.budget;
        EXPECT_TRUE(alone.archive == parallel.archive) << c.threads << " threads, budget " << c.budget;
    }
    CloseHandle(held);
}

// Files that go in with what their listing said of them (no look-up of their own) make the
// archive of files looked up one by one, the writer alone or with threads ahead.
TEST_F(CompressAheadFiles, ListedFilesMakeTheArchiveOfFilesLookedUp)
{
    const struct {
        unsigned threads;
        size_t budget;
    } cases[] = {{1, 0}, {2, CZipWriter::kAheadBudget}, {4, 1}, {3, 300 * 1024}};

    std::vector<std::string> list = Tree();
    CFileList listed = Listed(list);
    HANDLE held = CreateFileA(Path("held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    Run looked = Write(list, 1, 0);
    for (const auto &c : cases) {
        Run run = Write(list, c.threads, c.budget, "", &listed);
        EXPECT_EQ(looked.results, run.results) << c.threads << " threads, budget " << c.budget;
        EXPECT_TRUE(looked.archive == run.archive) << c.threads << " threads, budget " << c.budget;
    }
    CloseHandle(held);
}

// A file written to after its listing, before its turn: what the listing said of it is not what
// it holds now, and it goes in as it is now, with its time now, as a file looked up then.
TEST_F(CompressAheadFiles, AFileWrittenToSinceItWasListedGoesInAsItIsNow)
{
    std::vector<std::string> list;
    for (int n = 0; n < 6; ++n)
        list.push_back(Put("small" + std::to_string(n) + ".txt", Text(200 + n * 3001, n + 3)));
    list.push_back(Put("large.dat", Text(1 << 20, 31)));
    list.push_back(Put("last.txt", "the last file"));
    CFileList listed = Listed(list);
    for (size_t n : {size_t(2), size_t(6)}) {
        Put(list[n].substr(m_dir.size() + 1), Text(5000 + n * 70001, 77));
        HANDLE file = CreateFileA(list[n].c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        FILETIME later = {0x5A8C3E00u, 0x01DC0000u};
        EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &later));
        CloseHandle(file);
    }
    Run now = Write(list, 1, 0);
    EXPECT_EQ(now.results, std::vector<std::string>(list.size(), "added"));
    for (unsigned threads : {1u, 3u}) {
        Run run = Write(list, threads, CZipWriter::kAheadBudget, "", &listed);
        EXPECT_EQ(now.results, run.results) << threads << " threads";
        EXPECT_TRUE(now.archive == run.archive) << threads << " threads";
    }
}

// Encrypted entries differ only in their random bytes; here the sizes and the entries' order
// show that every entry went through the cipher in its place.
TEST_F(CompressAheadFiles, EncryptedArchiveHasTheOneThreadLayout)
{
    std::vector<std::string> list = Tree();
    Run alone = Write(list, 1, 0, "secret");
    Run parallel = Write(list, 2, 200 * 1024, "secret");
    EXPECT_EQ(alone.results, parallel.results);
    ASSERT_EQ(alone.archive.size(), parallel.archive.size());
    // The central directories, from the offset the end record gives, are the same.
    std::string end = alone.archive.substr(alone.archive.size() - 22);
    ASSERT_EQ(std::string("PK\x05\x06", 4), end.substr(0, 4));
    size_t directory = static_cast<uint8_t>(end[16]) | (static_cast<uint8_t>(end[17]) << 8) |
                       (static_cast<uint8_t>(end[18]) << 16) | (static_cast<size_t>(static_cast<uint8_t>(end[19])) << 24);
    EXPECT_EQ(alone.archive.substr(directory), parallel.archive.substr(directory));
}

// A backup of one file, the commonest being one large database file, is compressed on every
// thread when the file is long enough to share its chunks, and by the writer alone when not;
// either way the archive is the one-thread archive.
TEST_F(CompressAheadFiles, OneFileListGoesAheadOnlyWhenItsChunksCanBeShared)
{
    const size_t share = static_cast<size_t>(CCompressAhead::kShareFrom);
    const struct {
        const char *name;
        size_t size; // of the file put there; SIZE_MAX: none
        bool ahead;
    } cases[] = {
        {"shared.dat", share, true},
        {"large.dat", 3 * share + 12345, true},
        {"short.dat", share - 1, false},
        {"small.txt", 100, false},
        {"missing.dat", SIZE_MAX, false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> list = {c.size == SIZE_MAX ? Path(c.name) : Put(c.name, Text(c.size, 5))};
        CZipWriter probe;
        std::string zip = Path("probe.zip");
        m_made.push_back(zip);
        probe.Create(zip.c_str());
        probe.CompressAhead(list, 2);
        EXPECT_EQ(c.ahead, probe.CompressesAhead()) << c.name;
        probe.Discard();
        Run alone = Write(list, 1, 0);
        Run parallel = Write(list, 2, CZipWriter::kAheadBudget);
        EXPECT_EQ(alone.results, parallel.results) << c.name;
        EXPECT_TRUE(alone.archive == parallel.archive) << c.name;
    }
    // Two files, whatever their size, are always worth it.
    std::vector<std::string> two = {Put("a.txt", "a"), Put("b.txt", "b")};
    CZipWriter writer;
    std::string zip = Path("two.zip");
    m_made.push_back(zip);
    writer.Create(zip.c_str());
    writer.CompressAhead(two, 2);
    EXPECT_TRUE(writer.CompressesAhead());
    writer.CompressAhead(two, 1);
    EXPECT_FALSE(writer.CompressesAhead());
    writer.Discard();
}

// Small files read whole ahead of a large file: the reader that reaches the large file stays with
// it and, with a budget below one chunk's output, stops until it is the head. The files it read
// before it must still be deflated by the other thread, or nothing goes on. Run on a thread of its
// own, so that a hang fails the test instead of holding it up.
TEST_F(CompressAheadFiles, FilesReadWholeAreNotLeftBehindALargeFile)
{
    std::vector<std::string> list;
    list.push_back(Put("first.dat", Text(3 << 20, 21)));
    for (int n = 0; n < 30; ++n)
        list.push_back(Put("note" + std::to_string(n) + ".txt", Text(200 + n * 331, n + 22)));
    list.push_back(Put("second.dat", Text(2 << 20, 23)));
    list.push_back(Put("third.dat", Text(1 << 20, 24)));
    list.push_back(Put("last.txt", "the last file"));
    Run alone = Write(list, 1, 0);

    Run parallel;
    std::promise<void> done;
    std::thread writer([&] {
        parallel = Write(list, 2, 64 * 1024);
        done.set_value();
    });
    if (done.get_future().wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        fprintf(stderr, "the archive was not done after two minutes: a job was left behind\n");
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    writer.join();
    EXPECT_EQ(alone.results, parallel.results);
    EXPECT_TRUE(alone.archive == parallel.archive);
}

// The last job of a list (here the only one) is still being looked up when the other threads
// find no job left to take: they wait to see whether it is shared, and deflate its chunks.
TEST_F(CompressAheadFiles, ThreadsWaitForTheLastFileToBeSharedOut)
{
    std::vector<std::string> list = {Put("database.dat", Text(8 << 20, 11))};
    CFileList files = Unlisted(list);
    for (int run = 0; run < 3; ++run) {
        CCompressAhead ahead(Win32Files(), files, All(1), 3, CZipWriter::kAheadBudget, 5);
        FileFacts facts = ahead.HeadFacts();
        EXPECT_FALSE(facts.skipped);
        std::vector<uint8_t> piece;
        while (ahead.NextPiece(piece))
            ;
        uint32_t crc;
        uint64_t read;
        ahead.FinishHead(crc, read);
        EXPECT_EQ(read, 8u << 20);
        EXPECT_GE(ahead.PeakChunksInWork(), 2u) << "run " << run;
    }
}

// Held pieces stay within the budget, with the head's few pieces and chunks on top, however far
// the threads run ahead of a writer that takes its time. The files are long enough for every
// thread to deflate chunks of them; each one's CRC-32 is the whole file's.
TEST_F(CompressAheadFiles, PiecesHeldAheadStayWithinTheBudget)
{
    std::vector<std::string> list;
    for (int n = 0; n < 6; ++n)
        list.push_back(Put("part" + std::to_string(n) + ".dat", Text(1 << 20, n + 7)));
    const size_t budget = 256 * 1024;
    CFileList files = Unlisted(list);
    CCompressAhead ahead(Win32Files(), files, All(list.size()), 3, budget, 5);
    std::vector<uint8_t> piece;
    for (size_t n = 0; n < list.size(); ++n) {
        EXPECT_EQ(ahead.HeadPath(), list[n]);
        FileFacts facts = ahead.HeadFacts();
        EXPECT_FALSE(facts.skipped);
        EXPECT_EQ(facts.sizeAtOpen, 1u << 20);
        Sleep(20); // let the threads fill what they may
        while (ahead.NextPiece(piece))
            ;
        uint32_t crc;
        uint64_t read;
        ahead.FinishHead(crc, read);
        EXPECT_EQ(read, 1u << 20);
        std::string data = Get(list[n]);
        EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
    }
    EXPECT_EQ(ahead.HeadPath(), "");
    EXPECT_GT(ahead.PeakHeldBytes(), 0u);
    EXPECT_LE(ahead.PeakHeldBytes(), budget + CCompressAhead::kHeadHold);
    EXPECT_EQ(ahead.HeldBytes(), 0u);
}

// A file that fails when read, in the middle of the list: the writer meets the failure at that
// file, after the files before it, as when it works alone; the old archive stays.
TEST_F(CompressAheadFiles, FailureMidListIsRaisedAtItsPlace)
{
    // Linux refuses to read the start of a process's memory: the open works, the read fails.
    const std::string unreadable = "Z:\\proc\\self\\mem";
    HANDLE probe = CreateFileA(unreadable.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    char byte;
    DWORD got = 0;
    bool fails = probe != INVALID_HANDLE_VALUE && !ReadFile(probe, &byte, 1, &got, nullptr);
    if (probe != INVALID_HANDLE_VALUE)
        CloseHandle(probe);
    if (!fails)
        GTEST_SKIP() << "no file here that opens but cannot be read";

    std::vector<std::string> list = {Put("slow.dat", Text(2 << 20, 3)), Put("a.txt", "aaaaaaaaaa"), unreadable,
                                     Put("after.txt", Text(50000, 4))};
    std::string zip = Put("backup.zip", "the last good backup");
    for (unsigned threads : {1u, 2u}) {
        CZipWriter writer;
        writer.Create(zip.c_str());
        writer.CompressAhead(list, threads, 64 * 1024);
        EXPECT_TRUE(writer.AddFile(list[0].c_str()));
        EXPECT_TRUE(writer.AddFile(list[1].c_str()));
        try {
            writer.AddFile(list[2].c_str());
            ADD_FAILURE() << "the unreadable file was added, threads " << threads;
        } catch (const CFileException &e) {
            EXPECT_EQ(CFileException::readFailed, e.m_cause);
            EXPECT_NE(std::string::npos, e.Description().find(unreadable)) << e.Description();
        }
        writer.Discard();
        EXPECT_EQ("the last good backup", Get(zip));
    }
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(Path("*").c_str(), &found);
    int names = 0;
    do
        names += found.cFileName[0] != '.';
    while (FindNextFileA(find, &found));
    FindClose(find);
    EXPECT_EQ(names, 4) << "a temporary archive was left";
}

} // namespace

// The progress the writer reports follows what it writes, file by file in list order, whether
// it compresses alone or takes the files compressed ahead: the second file, compressed ahead
// while the first was written, starts again from its first chunk.
TEST_F(CompressAheadFiles, DataProgressFollowsTheBytesTheWriterWrites)
{
    const uint64_t chunk = CFileDeflater::kChunk;
    std::vector<std::string> list = {Put("first.dat", Text(3 << 20, 7)), Put("second.dat", Text(3 << 20, 8)),
                                     Put("small.txt", Text(1000, 9))};
    for (unsigned threads : {1u, 2u}) {
        std::string zip = Path("progress" + std::to_string(threads) + ".zip");
        m_made.push_back(zip);
        CZipWriter writer;
        writer.Create(zip.c_str());
        std::vector<std::vector<std::pair<uint64_t, uint64_t>>> reports(list.size());
        size_t current = 0;
        writer.SetDataProgress([&](uint64_t done, uint64_t size) { reports[current].emplace_back(done, size); });
        writer.CompressAhead(list, threads);
        for (current = 0; current < list.size(); ++current)
            ASSERT_TRUE(writer.AddFile(list[current].c_str()));
        writer.Close();
        for (size_t f = 0; f < 2; ++f) {
            const auto &r = reports[f];
            ASSERT_GE(r.size(), 12u) << threads << " " << f; // a report per chunk at least
            EXPECT_LE(r.front().first, chunk) << threads << " " << f;
            EXPECT_EQ(r.back().first, uint64_t(3) << 20) << threads << " " << f;
            for (size_t i = 0; i < r.size(); ++i) {
                EXPECT_EQ(r[i].second, uint64_t(3) << 20);
                if (i > 0) {
                    EXPECT_GE(r[i].first, r[i - 1].first) << threads << " " << f << " " << i;
                }
            }
        }
        for (const auto &report : reports[2])
            EXPECT_EQ(report.second, 1000u);
    }
}
