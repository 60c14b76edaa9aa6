// The ZIP writer, round trip: a few small files held in memory (zip/memoryio.h), some of them
// failing (gone when opened, a read error partway, growing while read, held by a writer so that
// their size cannot be had), written with one thread or two compressing ahead within a small
// budget; the archive read back with zlib (tests/native/zipreader.h) holds exactly the files
// AddFile said it added, in order, each with the bytes it had at the start; a file left out is
// left out for its own reason; a read error is reported with its code and file.
//
// Input: a header byte (two threads when its low 5 bits are 00001, so that most runs start no
// thread: a thread's start is most of a run's time; bits 5-6: the budget), then per file (at
// most 4): a flags byte (bits 0-1: the failure, 2: held by a writer, 3-4: its bytes repeated 1,
// 2, 4 or 8 times, 5: a second listing of the first file follows it), a length byte, and that
// many bytes of content.
#include "check.h"
#include "exception.h"
#include "memoryio.h"
#include "zipreader.h"
#include "zipwriter.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char *const kPaths[] = {"C:\\d\\f0.dat", "C:\\d\\f1.dat", "C:\\d\\f2.dat", "C:\\d\\f3.dat"};
const char *const kNames[] = {"f0.dat", "f1.dat", "f2.dat", "f3.dat"};
const size_t kBudgets[] = {1, 700, 300u << 10, 32u << 20};

enum Failure { none, gone, readError, grows };

struct Listed {
    size_t file;
    CMemoryFiles::File state;
    Failure failure;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One writer for every run: its deflate stream and buffers are made once (CreateOn starts
    // each archive afresh).
    static CZipWriter *writer = new CZipWriter;

    FuzzInput in(data, size);
    uint8_t header = in.Byte();
    unsigned threads = (header & 0x1F) == 1 ? 2 : 1;
    size_t budget = kBudgets[(header >> 5) & 3];

    CMemoryFiles files;
    std::vector<Listed> list;
    std::vector<std::string> contents; // each file's bytes as they were at the start
    for (size_t i = 0; i < 4 && !in.Empty(); ++i) {
        uint8_t flags = in.Byte();
        size_t length = in.Byte();
        std::string piece;
        for (size_t k = 0; k < length && !in.Empty(); ++k)
            piece += static_cast<char>(in.Byte());
        CMemoryFiles::File file;
        for (int repeat = 0; repeat < 1 << ((flags >> 3) & 3); ++repeat)
            file.content += piece; // runs that deflate well
        Failure failure = static_cast<Failure>(flags & 3);
        if (failure == gone)
            file.openError = ERROR_FILE_NOT_FOUND;
        if (failure == readError) {
            file.readErrorAt = file.content.size() / 2;
            file.readError = 23;
        }
        if (failure == grows) {
            file.growAt = file.content.size() / 3;
            file.growth = "+";
        }
        file.beingWritten = (flags & 4) != 0;
        files.Put(kPaths[i], file);
        contents.push_back(file.content);
        list.push_back({i, file, failure});
        if (flags & 0x20)
            list.push_back(list.front());
    }
    if (list.empty())
        return 0;

    std::vector<std::string> paths;
    for (const Listed &listed : list)
        paths.push_back(kPaths[listed.file]);
    CMemoryArchive sink;
    writer->SetFileSource(files);
    writer->CreateOn(sink, "fuzz.zip");
    writer->SetRootPath("C:\\d");
    writer->CompressAhead(paths, threads, budget);

    std::vector<size_t> added;   // the files added, in order
    bool leftOutChanged[4] = {}; // a file left out as changed while it was read
    bool threw = false;
    for (const Listed &listed : list) {
        bool listedBefore = false;
        for (size_t file : added)
            listedBefore = listedBefore || file == listed.file;
        ZipAddResult result;
        try {
            result = writer->AddFile(kPaths[listed.file]);
        } catch (const CFileException &e) {
            // Only a file that fails its reads fails the archive, with the read's own code.
            FUZZ_CHECK(listed.failure == readError && !listedBefore);
            FUZZ_CHECK(e.m_cause == CFileException::readFailed && e.m_lOsError == 23);
            FUZZ_CHECK(e.m_strFileName == kPaths[listed.file]);
            threw = true;
            break;
        }
        if (result.added) {
            FUZZ_CHECK(!listedBefore);
            added.push_back(listed.file);
            continue;
        }
        if (listedBefore)
            FUZZ_CHECK(result.error == kErrorAlreadyAdded);
        else if (listed.failure == gone)
            FUZZ_CHECK(result.error == ERROR_FILE_NOT_FOUND);
        else
            FUZZ_CHECK(result.error == kErrorChangedWhileRead && listed.failure != none);
        leftOutChanged[listed.file] = leftOutChanged[listed.file] || result.error == kErrorChangedWhileRead;
    }
    if (threw) {
        writer->Discard();
        FUZZ_CHECK(files.OpenCount() == 0);
        return 0;
    }
    writer->Close();
    FUZZ_CHECK(files.OpenCount() == 0);

    std::vector<ReadZipEntry> entries;
    std::string error;
    if (!ReadZip(sink.bytes, entries, error)) {
        fprintf(stderr, "archive does not read back: %s\n", error.c_str());
        FUZZ_CHECK(false);
    }
    FUZZ_CHECK(entries.size() == added.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        size_t file = added[i];
        FUZZ_CHECK(entries[i].name == kNames[file]);
        const Listed &listed = *std::find_if(list.begin(), list.end(), [&](const Listed &l) { return l.file == file; });
        const std::string &before = contents[file];
        // Every file added holds exactly the bytes it had at the start, with one thread or two:
        // one that grew while it was read is left out. Listed again, it is added as it is then.
        const std::string &content = entries[i].content;
        FUZZ_CHECK(content == before || (leftOutChanged[file] && content == before + "+"));
        // Fewer than 5 bytes are stored, when the size could be had (no writer held the file).
        FUZZ_CHECK(entries[i].method == (!listed.state.beingWritten && content.size() < 5 ? 0 : 8));
    }
    return 0;
}
