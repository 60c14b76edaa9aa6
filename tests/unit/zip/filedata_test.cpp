// A file's deflate stream, made chunk by chunk: whatever the file's length against the chunk's,
// it inflates to the file, with the file's CRC-32 and length, and later chunks use the window
// before them.
#include "filedata.h"
#include "win32io.h"

#include <gtest/gtest.h>
#include <zlib.h>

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

} // namespace
