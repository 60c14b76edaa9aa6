// The limit for the archive benchmark: what a bare one-threaded zlib-6 writer reaches here.
// Reads every file named in a list (one Windows path a line) in 64 KiB blocks, computes its
// CRC-32 and raw-deflates it at level 6 into one output file written in 64 KiB blocks: the
// work of a ZIP writer without its headers.
//
//   zlimit.exe <list-file> <output-file>
#include <windows.h>
#include <zlib.h>

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

const DWORD kBlock = 65536;

struct Output {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kBlock);
    size_t used = 0;

    void Flush()
    {
        DWORD written = 0;
        if (used && (!WriteFile(file, buffer.data(), static_cast<DWORD>(used), &written, nullptr) || written != used)) {
            fprintf(stderr, "write failed\n");
            ExitProcess(2);
        }
        used = 0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: zlimit <list-file> <output-file>\n");
        return 2;
    }
    FILE *list = fopen(argv[1], "rb");
    if (!list) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    Output out;
    out.file = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out.file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot create %s\n", argv[2]);
        return 2;
    }
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 2;
    std::vector<unsigned char> in(kBlock);
    unsigned long files = 0;
    unsigned long long bytes = 0;
    uLong crcs = 0;
    char line[4096];
    while (fgets(line, sizeof line, list)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (!*line)
            continue;
        HANDLE file = CreateFileA(line, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        uLong crc = crc32(0, nullptr, 0);
        deflateReset(&z);
        DWORD got = 0;
        int flush = Z_NO_FLUSH;
        do {
            if (!ReadFile(file, in.data(), kBlock, &got, nullptr))
                got = 0;
            crc = crc32(crc, in.data(), got);
            bytes += got;
            flush = got < kBlock ? Z_FINISH : Z_NO_FLUSH;
            z.next_in = in.data();
            z.avail_in = got;
            int status;
            do {
                z.next_out = out.buffer.data() + out.used;
                z.avail_out = static_cast<uInt>(kBlock - out.used);
                status = deflate(&z, flush);
                out.used = kBlock - z.avail_out;
                if (out.used == kBlock)
                    out.Flush();
            } while (z.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        } while (flush != Z_FINISH);
        CloseHandle(file);
        ++files;
        crcs ^= crc;
    }
    out.Flush();
    deflateEnd(&z);
    CloseHandle(out.file);
    fclose(list);
    printf("%lu files, %llu bytes, crc mix %08lx\n", files, bytes, crcs);
    return 0;
}
