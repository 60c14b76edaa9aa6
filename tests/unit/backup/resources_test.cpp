// vaultkeep's resources, compiled into this test program from the same script: the version
// record, the icon group and the manifest.
#include "gdi_device.h"
#include "resource.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Looks up one text of the version record. A missing entry gives "(missing)", so that the
// comparison fails with a readable message.
std::string VersionString(const std::vector<char> &block, const char *name)
{
    char *value = nullptr;
    UINT length = 0;
    std::string key = std::string("\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void **>(&value), &length))
        return "(missing)";
    // The reported length includes the terminating null, which is dropped here. The test for zero
    // keeps the unsigned length from wrapping round to a huge number.
    return std::string(value, length > 0 ? length - 1 : 0);
}

#pragma pack(push, 2)
// One entry of the icon directory as stored in the resource: 4 + 4 + 4 + 2 = 14 bytes. Without the
// packing to 2 the compiler would pad it to 16, and each entry after the first would be read from
// the wrong place.
struct GroupIconEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

} // namespace

TEST(Resources, VersionRecord)
{
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(self, &ignored);
    ASSERT_GT(size, 0u);
    // VerQueryValueA hands out pointers into this block and copies nothing, so the block must
    // outlive whatever was looked up in it.
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(self, 0, size, block.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 4));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 4));
    EXPECT_EQ(VersionString(block, "ProductName"), "Tessel Backup Utility");
    EXPECT_EQ(VersionString(block, "FileDescription"), "Tessel Backup Utility");
    EXPECT_EQ(VersionString(block, "FileVersion"), "1.0.4");
    EXPECT_EQ(VersionString(block, "ProductVersion"), "1.0.4");
}

TEST(Resources, IconGroupHoldsFiveSizes)
{
    HRSRC group = FindResourceA(nullptr, MAKEINTRESOURCEA(IDI_VAULTKEEP), reinterpret_cast<LPCSTR>(RT_GROUP_ICON));
    ASSERT_NE(group, nullptr);
    const BYTE *data = static_cast<const BYTE *>(LockResource(LoadResource(nullptr, group)));
    // The directory begins with three 16-bit words, the third being the number of images. The
    // count is thus at byte 4 and the entries start at byte 6.
    WORD count = *reinterpret_cast<const WORD *>(data + 4);
    ASSERT_EQ(count, 5);
    const GroupIconEntry *entries = reinterpret_cast<const GroupIconEntry *>(data + 6);
    std::vector<std::pair<int, int>> seen;
    // The width is a single byte and cannot hold 256, which the icon format stores as 0.
    for (int i = 0; i < count; ++i)
        seen.push_back({entries[i].width == 0 ? 256 : entries[i].width, entries[i].bitCount});
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{16, 32}, {24, 32}, {32, 24}, {48, 32}, {128, 32}}));
    // Every size loads as an icon of that size.
    SKIP_WITHOUT_GDI_DEVICE();
    // The directory was checked before the skip, because reading it needs no display device;
    // making real icons does.
    for (int px : {16, 24, 32, 48, 128}) {
        HICON icon = static_cast<HICON>(
            LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_VAULTKEEP), IMAGE_ICON, px, px, 0));
        ASSERT_NE(icon, nullptr) << px;
        ICONINFO info = {};
        // GetIconInfo creates two new bitmaps that belong to the caller. Both are deleted below
        // along with the icon, or each size would leak them.
        GetIconInfo(icon, &info);
        BITMAP bm = {};
        GetObjectA(info.hbmColor, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, px);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

std::string ManifestText()
{
    // Windows looks for a program's own manifest under resource number 1, so the test asks for
    // that same number.
    HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(1), reinterpret_cast<LPCSTR>(RT_MANIFEST));
    if (res == nullptr)
        return std::string();
    // Resource data carries no terminating null, so the length has to come from SizeofResource.
    return std::string(static_cast<const char *>(LockResource(LoadResource(nullptr, res))), SizeofResource(nullptr, res));
}

TEST(Resources, ManifestAsksForCommonControlsSix)
{
    std::string text = ManifestText();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Vaultkeep\""), std::string::npos);
    EXPECT_NE(text.find("<description>Vaultkeep</description>"), std::string::npos);
    // Without this dependency the process gets the older common controls, version 5, and the
    // controls lose their themed look.
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
}

TEST(Resources, ManifestRunsAsInvokerWithoutFileVirtualisation)
{
    // A requested execution level turns the 32-bit program's file virtualisation off: an INI
    // or archive under Program Files is written where it is, never to a per-user VirtualStore.
    std::string text = ManifestText();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">"), std::string::npos);
    // The search is for the exact text, so a change of spacing or attribute order in the manifest
    // needs the same change here.
    EXPECT_NE(text.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos);
}
