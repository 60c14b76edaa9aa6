// The plug-in as a host loads it: every name of the export file resolves by its plain name.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The build passes Unix paths; under Wine they are reached through the Z: drive.
std::string WindowsPath(const std::string &unixPath)
{
    std::string path = "Z:" + unixPath;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::vector<std::string> ExportFileNames()
{
    std::ifstream def(WindowsPath(VEXSETUP_DEF));
    std::vector<std::string> names;
    std::string line;
    bool inExports = false;
    while (std::getline(def, line)) {
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        std::string word = line.substr(first, line.find_first_of(" \t\r", first) - first);
        if (word == "EXPORTS")
            inExports = true;
        else if (inExports)
            names.push_back(word);
    }
    return names;
}

TEST(Exports, EveryListedNameResolvesUndecorated)
{
    std::vector<std::string> names = ExportFileNames();
    ASSERT_EQ(names.size(), 6u);
    HMODULE dll = LoadLibraryA(WindowsPath(VEXSETUP_DLL).c_str());
    ASSERT_NE(dll, nullptr) << "GetLastError " << GetLastError();
    for (const std::string &name : names)
        EXPECT_NE(GetProcAddress(dll, name.c_str()), nullptr) << name;
    EXPECT_EQ(GetProcAddress(dll, "_startOI"), nullptr);
    FreeLibrary(dll);
}

} // namespace
