// The archive's bytes at each compression level: the default level makes, byte for byte, the
// archive it always made of a fixed tree (its SHA-256 kept here), whatever the threads ahead.
#include "memoryio.h"
#include "sampledata.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <bcrypt.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace {

const char *const kRoot = "C:\\tree";

// A tree with a file of every kind the writer treats apart: empty, stored by its size, small,
// read whole ahead, shared out in chunks (of whole chunks and not), and bytes deflate cannot
// shrink. Times and attributes are the memory files' fixed ones.
struct Tree {
    CMemoryFiles files;
    std::vector<std::string> paths;

    Tree()
    {
        const size_t chunk = CFileDeflater::kChunk;
        const std::pair<const char *, std::string> listed[] = {
            {"empty.dat", ""},
            {"four.bin", "\x01\x02\x03\x04"},
            {"five.txt", "12345"},
            {"app.ini", "[Launcher]\r\nPreventExecution=0\r\n"},
            {"logs\\today.log", LogText(70000, 1)},
            {"logs\\chunk.log", LogText(chunk, 2)},
            {"data\\orders.dat", LogText(2 * chunk + 4321, 3)},
            {"data\\whole.dat", LogText(3 * chunk, 4)},
            {"images\\photo.jpg", Scrambled(chunk + 999, 5)},
            {"last.txt", "the last file\r\n"},
        };
        for (const auto &file : listed) {
            paths.push_back(std::string(kRoot) + "\\" + file.first);
            files.Put(paths.back(), file.second);
        }
    }
};

// The archive of the tree written with `threads` compressing ahead (1: the writer alone), at
// `level` when one is given.
std::string Archive(Tree &tree, unsigned threads, int level = -1)
{
    CMemoryArchive sink;
    CZipWriter writer;
    writer.SetFileSource(tree.files);
    if (level >= 0) {
        EXPECT_TRUE(writer.SetCompressionLevel(level));
    }
    writer.CreateOn(sink, "memory.zip");
    writer.SetRootPath(kRoot);
    writer.CompressAhead(tree.paths, threads);
    for (const std::string &path : tree.paths)
        EXPECT_TRUE(writer.AddFile(path.c_str())) << path;
    writer.Close();
    return sink.bytes;
}

std::string Sha256(const std::string &bytes)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32] = {};
    bool done = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
                BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
                BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char *>(bytes.data())),
                               static_cast<ULONG>(bytes.size()), 0) == 0 &&
                BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    if (hash)
        BCryptDestroyHash(hash);
    if (algorithm)
        BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done)
        return "no SHA-256 from bcrypt";
    std::string hex;
    char two[3];
    for (unsigned char b : digest) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// The archive the writer has always made of the tree: a change of these bytes changes every
// default archive.
const char *const kDefaultArchiveSha256 = "80d1bf24b9fc64ecd3beb6317dc6934c05d0bdbef9e51acb0d591aa0872cf3d4";

TEST(ArchiveBytes, DefaultArchiveOfAFixedTreeIsTheOneItAlwaysWas)
{
    Tree tree;
    for (unsigned threads : {1u, 2u, 4u})
        EXPECT_EQ(kDefaultArchiveSha256, Sha256(Archive(tree, threads))) << threads << " thread(s)";
}

TEST(ArchiveBytes, LevelSixIsTheDefault)
{
    Tree tree;
    EXPECT_EQ(kDefaultArchiveSha256, Sha256(Archive(tree, 2, CZipWriter::kDefaultLevel)));
    EXPECT_NE(kDefaultArchiveSha256, Sha256(Archive(tree, 2, CZipWriter::kFastestLevel)));
}

// A level out of range, or one asked for while threads compress ahead at theirs, is refused and
// changes nothing.
TEST(CompressionLevel, OnlyLevelsZeroToNineAndOnlyBeforeTheThreadsStart)
{
    Tree tree;
    CMemoryArchive sink;
    CZipWriter writer;
    writer.SetFileSource(tree.files);
    for (int level : {-1, 10, 99, -2147483647 - 1})
        EXPECT_FALSE(writer.SetCompressionLevel(level)) << level;
    EXPECT_EQ(CZipWriter::kDefaultLevel, writer.CompressionLevel());
    EXPECT_TRUE(writer.SetCompressionLevel(0));
    EXPECT_TRUE(writer.SetCompressionLevel(9));
    writer.CreateOn(sink, "memory.zip");
    EXPECT_EQ(9, writer.CompressionLevel());
    writer.CompressAhead(tree.paths, 2);
    ASSERT_TRUE(writer.CompressesAhead());
    EXPECT_FALSE(writer.SetCompressionLevel(1));
    EXPECT_EQ(9, writer.CompressionLevel());
    writer.Discard();
}

} // namespace
