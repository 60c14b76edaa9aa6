// The archive's file as the writer's sink writes it: asked out to the disk as it grows, and
// whole afterwards.
#include "win32io.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The archive's file is written out to the disk as it grows, on the sink's own thread, and is
// whole afterwards; a file shorter than one step never starts that thread.
TEST(ArchiveSinkWriteOut, TheFileIsWrittenOutAsItGrowsAndStaysWhole)
{
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    const std::string path = std::string(base) + "sink-" + std::to_string(GetCurrentProcessId()) + ".zip";
    const uint64_t step = CWin32ArchiveSink::kWriteOutEvery;
    for (uint64_t length : {step - 1, 3 * step + 12345}) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        std::vector<uint8_t> block(1 << 20);
        uint32_t sum = 0;
        {
            CWin32ArchiveSink sink(file);
            for (uint64_t done = 0; done < length;) {
                DWORD n = static_cast<DWORD>(std::min<uint64_t>(block.size(), length - done));
                for (DWORD i = 0; i < n; ++i)
                    block[i] = static_cast<uint8_t>((done + i) * 2654435761u >> 13);
                sum = crc32(sum, block.data(), n);
                DWORD written = 0;
                DWORD error = 0;
                ASSERT_TRUE(sink.Write(block.data(), n, written, error));
                ASSERT_EQ(n, written);
                done += n;
            }
            if (length < step) {
                EXPECT_EQ(0u, sink.WriteOuts());
            } else {
                // Asked three times; one asked while another runs is made after it.
                for (int i = 0; i < 1000 && sink.WriteOuts() == 0; ++i)
                    Sleep(10);
                EXPECT_GE(sink.WriteOuts(), 1u);
                EXPECT_LE(sink.WriteOuts(), 3u);
            }
        }
        CloseHandle(file);
        std::ifstream in(path, std::ios::binary);
        std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(length, back.size());
        EXPECT_EQ(sum, crc32(0, reinterpret_cast<const Bytef *>(back.data()), static_cast<uInt>(back.size())));
    }
    DeleteFileA(path.c_str());
}

} // namespace
