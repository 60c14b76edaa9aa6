// A file's deflate stream, made chunk by chunk: whatever the file's length against the chunk's,
// it inflates to the file, with the file's CRC-32 and length, and later chunks use the window
// before them.
#include "filedata.h"
#include "sampledata.h"
#include "win32io.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

class FileDeflaterRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        m_path = std::string(base) + "filedata-" + std::to_string(GetCurrentProcessId()) + ".dat";
    }
    void TearDown() override { DeleteFileA(m_path.c_str()); }

    struct Output {
        std::string stream;
        uint32_t crc = 0;
        uint64_t read = 0;
    };

    Output Deflate(const std::string &content)
    {
        std::ofstream(m_path, std::ios::binary | std::ios::trunc) << content;
        HANDLE file = CreateFileA(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, file);
        CWin32SourceFile source(file);
        Output out;
        CFileDeflater deflater;
        auto keep = [&](uint8_t *data, size_t length) {
            out.stream.append(reinterpret_cast<char *>(data), length);
            return true;
        };
        EXPECT_TRUE(deflater.Run(&source, m_path, true, keep, out.crc, out.read));
        return out;
    }

    // The file's first `ahead` bytes read already, the rest (when `ended` is false) read on from
    // the file; the sink changes every byte it is given after keeping it, as a cipher does.
    Output DeflateAfter(const std::string &content, size_t ahead, bool ended, bool deflate)
    {
        std::ofstream(m_path, std::ios::binary | std::ios::trunc) << content;
        HANDLE file = CreateFileA(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, file);
        CWin32SourceFile source(file);
        std::vector<uint8_t> start(content.begin(), content.begin() + ahead);
        if (!ended)
            SetFilePointer(file, static_cast<LONG>(ahead), nullptr, FILE_BEGIN);
        Output out;
        CFileDeflater deflater;
        auto keep = [&](uint8_t *data, size_t length) {
            out.stream.append(reinterpret_cast<char *>(data), length);
            for (size_t i = 0; i < length; ++i)
                data[i] ^= 0x5A;
            return true;
        };
        EXPECT_TRUE(deflater.RunAfter(start.data(), start.size(), ended, ended ? nullptr : &source, m_path,
                                      deflate, keep, out.crc, out.read));
        return out;
    }

    // The raw deflate stream inflated; "<error N>" when it is not a whole, valid stream.
    static std::string Inflate(const std::string &stream)
    {
        z_stream z = {};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return "<init>";
        std::string out;
        std::vector<char> buffer(1 << 16);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
        z.avail_in = static_cast<uInt>(stream.size());
        int result;
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = static_cast<uInt>(buffer.size());
            result = inflate(&z, Z_NO_FLUSH);
            out.append(buffer.data(), buffer.size() - z.avail_out);
        } while (result == Z_OK);
        bool whole = result == Z_STREAM_END && z.avail_in == 0;
        inflateEnd(&z);
        return whole ? out : "<error " + std::to_string(result) + ">";
    }

    // The most bytes that one block of the stream inflates to from about as many: a stored
    // block. zlib's stored blocks at a level that searches hold at most 16,384 bytes (the
    // symbols of a block); a copy makes them of up to 65,535 bytes. 0 for an invalid stream.
    static size_t LargestStoredBlock(const std::string &stream)
    {
        z_stream z = {};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return 0;
        std::vector<char> buffer(1 << 20);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
        z.avail_in = static_cast<uInt>(stream.size());
        z.next_out = reinterpret_cast<Bytef *>(buffer.data());
        z.avail_out = static_cast<uInt>(buffer.size());
        size_t largest = 0;
        uLong inStart = 0;
        uLong outStart = 0;
        int result;
        do {
            result = inflate(&z, Z_BLOCK);
            if ((z.data_type & 128) || result == Z_STREAM_END) {
                uLong in = z.total_in - inStart;
                uLong out = z.total_out - outStart;
                if (in + 8 >= out)
                    largest = std::max<size_t>(largest, out);
                inStart = z.total_in;
                outStart = z.total_out;
            }
            if (z.avail_out == 0) {
                z.next_out = reinterpret_cast<Bytef *>(buffer.data());
                z.avail_out = static_cast<uInt>(buffer.size());
            }
        } while (result == Z_OK);
        inflateEnd(&z);
        return result == Z_STREAM_END ? largest : 0;
    }

    // One chunk deflated by `deflater`, the `window` bytes before it primed.
    static std::string Chunk(CFileDeflater &deflater, const std::string &window, const std::string &chunk, bool last)
    {
        std::string out;
        auto keep = [&](uint8_t *data, size_t length) {
            out.append(reinterpret_cast<char *>(data), length);
            return true;
        };
        EXPECT_TRUE(deflater.DeflateChunk(reinterpret_cast<const uint8_t *>(window.data()), window.size(),
                                          reinterpret_cast<const uint8_t *>(chunk.data()), chunk.size(), last, "chunk",
                                          keep));
        return out;
    }

    static std::string Bytes(size_t size, unsigned seed)
    {
        std::string out(size, '\0');
        unsigned x = seed;
        for (size_t i = 0; i < size; ++i) {
            x = x * 1103515245u + 12345u;
            // Half noise, half runs: neither trivial nor incompressible.
            out[i] = (i / 300) % 2 ? static_cast<char>(x >> 24) : static_cast<char>('a' + (i / 7) % 5);
        }
        return out;
    }

    std::string m_path;
};

TEST_F(FileDeflaterRuns, EveryLengthAroundTheChunksInflatesToTheFile)
{
    const size_t chunk = CFileDeflater::kChunk;
    const size_t block = CFileDeflater::kReadBlock;
    const size_t lengths[] = {0, 1, block, chunk - 1, chunk, chunk + 1, 2 * chunk, 3 * chunk + 12345};
    for (size_t length : lengths) {
        std::string content = Bytes(length, static_cast<unsigned>(length) + 1);
        Output out = Deflate(content);
        EXPECT_EQ(out.read, length);
        EXPECT_EQ(out.crc, crc32(0, reinterpret_cast<const Bytef *>(content.data()), static_cast<uInt>(length)))
            << length;
        EXPECT_TRUE(Inflate(out.stream) == content) << "length " << length;
    }
}

// A 20,000-byte block of noise, repeated: every chunk after the first finds it in its window, so
// the whole file deflates to little more than one copy of the block.
TEST_F(FileDeflaterRuns, LaterChunksMatchIntoTheWindowBeforeThem)
{
    std::string block;
    unsigned x = 7;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        block += static_cast<char>(x >> 24);
    }
    std::string content;
    while (content.size() < 4 * CFileDeflater::kChunk)
        content += block;
    Output out = Deflate(content);
    EXPECT_TRUE(Inflate(out.stream) == content);
    EXPECT_LT(out.stream.size(), block.size() + 20000);
}

// A small file read whole before it is deflated gives the stream that reading it here gives; a
// file that grew after its first bytes were read is read on, and its entry is still one valid
// stream of all of it. Stored, the bytes come as they are. The CRC-32 is always of the file's
// bytes, taken before the sink changes them.
TEST_F(FileDeflaterRuns, BytesReadAlreadyStartTheFile)
{
    const size_t chunk = CFileDeflater::kChunk;
    const size_t window = CFileDeflater::kWindow;
    const struct {
        size_t length;
        size_t ahead;
        bool ended;
    } cases[] = {
        {0, 0, true},
        {1, 1, true},
        {5000, 5000, true},
        {chunk - 1, chunk - 1, true},
        {3 * chunk + 12345, 1, false},
        {3 * chunk + 12345, window - 1, false},
        {3 * chunk + 12345, window + 5, false},
        {3 * chunk + 12345, chunk - 1, false},
        {chunk + 10, chunk, false},
    };
    for (const auto &c : cases) {
        std::string content = Bytes(c.length, static_cast<unsigned>(c.length + c.ahead));
        uint32_t crc = crc32(0, reinterpret_cast<const Bytef *>(content.data()), static_cast<uInt>(content.size()));
        std::string what = std::to_string(c.ahead) + " of " + std::to_string(c.length) + " bytes read already";
        for (bool deflate : {true, false}) {
            Output out = DeflateAfter(content, c.ahead, c.ended, deflate);
            EXPECT_EQ(out.read, c.length) << what;
            EXPECT_EQ(out.crc, crc) << what;
            EXPECT_TRUE((deflate ? Inflate(out.stream) : out.stream) == content) << what << ", deflated " << deflate;
        }
        if (c.ended) {
            EXPECT_TRUE(DeflateAfter(content, c.ahead, true, true).stream == Deflate(content).stream) << what;
        }
    }
}

// At the fast levels a chunk whose first bytes deflate does not shrink goes on in stored blocks
// (a copy, not a search); text is searched at every level, and the default and smaller levels
// search noise too. Whatever was chosen, the chunk inflates to its bytes. A copy is told by its
// stored blocks of up to 64 KiB: a search that finds nothing stores a block of symbols at a time,
// at most 32 Ki bytes at the memory level of the fast levels.
TEST_F(FileDeflaterRuns, FastLevelsCopyChunksThatDoNotShrink)
{
    const size_t chunk = CFileDeflater::kChunk;
    const size_t probe = CFileDeflater::kProbe;
    const std::string noise = Scrambled(chunk, 11);
    const std::string text = LogText(chunk, 1);
    const struct {
        int level;
        std::string data;
        bool copied;
        const char *what;
    } cases[] = {
        {1, noise, true, "noise, level 1"},
        {3, noise, true, "noise, level 3"},
        {4, noise, false, "noise, level 4"},
        {6, noise, false, "noise, level 6"},
        {9, noise, false, "noise, level 9"},
        {1, text, false, "text, level 1"},
        {1, text.substr(0, probe) + noise.substr(probe), false, "text, then noise after the probe, level 1"},
        {1, noise.substr(0, probe), false, "noise no longer than the probe, level 1"},
    };
    for (const auto &c : cases) {
        CFileDeflater deflater;
        ASSERT_TRUE(deflater.SetLevel(c.level));
        for (bool last : {true, false}) {
            std::string stream = Chunk(deflater, "", c.data, last);
            if (!last)
                stream += std::string("\x03\x00", 2); // an empty final block ends the stream
            EXPECT_TRUE(Inflate(stream) == c.data) << c.what;
            size_t largest = LargestStoredBlock(stream);
            EXPECT_EQ(c.copied, largest > 48 * 1024) << c.what << ", largest stored block " << largest;
            if (c.copied) {
                EXPECT_LT(stream.size(), c.data.size() + 64) << c.what;
            }
        }
    }
}

// A deflater that copied a chunk of noise deflates the next chunk as a new one would, with its
// window primed: the stream of a file is the same whichever thread had which chunk before.
TEST_F(FileDeflaterRuns, AChunkAfterACopiedOneIsSearchedAsEver)
{
    const size_t chunk = CFileDeflater::kChunk;
    const std::string window = LogText(CFileDeflater::kWindow, 2);
    const std::string text = LogText(chunk, 3);
    for (int level : {1, 3}) {
        CFileDeflater fresh;
        CFileDeflater used;
        ASSERT_TRUE(fresh.SetLevel(level));
        ASSERT_TRUE(used.SetLevel(level));
        Chunk(used, "", Scrambled(chunk, 4), false);
        std::string expected = Chunk(fresh, window, text, true);
        EXPECT_TRUE(Chunk(used, window, text, true) == expected) << "level " << level;
        EXPECT_LT(expected.size(), text.size() / 2) << "level " << level;
    }
}

// A file of noise, text and noise at the fastest level, read chunk by chunk: one valid stream of
// all of it, about the noise's length and the text's deflated length.
TEST_F(FileDeflaterRuns, AFastFileOfNoiseAndTextInflatesToTheFile)
{
    const size_t chunk = CFileDeflater::kChunk;
    std::string content = Scrambled(2 * chunk + 5000, 9) + LogText(chunk, 5) + Scrambled(chunk - 77, 10);
    std::ofstream(m_path, std::ios::binary | std::ios::trunc) << content;
    HANDLE file = CreateFileA(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    CWin32SourceFile source(file);
    CFileDeflater deflater;
    ASSERT_TRUE(deflater.SetLevel(CFileDeflater::kFastestLevel));
    Output out;
    auto keep = [&](uint8_t *data, size_t length) {
        out.stream.append(reinterpret_cast<char *>(data), length);
        return true;
    };
    ASSERT_TRUE(deflater.Run(&source, m_path, true, keep, out.crc, out.read));
    EXPECT_EQ(content.size(), out.read);
    EXPECT_TRUE(Inflate(out.stream) == content);
    EXPECT_LT(out.stream.size(), content.size() - chunk / 2);
}

} // namespace
