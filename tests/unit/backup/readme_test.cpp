// Every vaultkeep command line the README shows is one the program accepts: a reader who copies
// an example gets a run, not a refusal.
#include "options.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The arguments of a command line, split by the system's rules (quotes group, and go).
std::vector<std::string> SplitCommandLine(const std::string &line)
{
    std::wstring wide(line.begin(), line.end());
    int count = 0;
    LPWSTR *argv = CommandLineToArgvW((L"vaultkeep.exe " + wide).c_str(), &count);
    std::vector<std::string> out;
    for (int i = 1; argv != nullptr && i < count; ++i) {
        std::wstring a = argv[i];
        out.push_back(std::string(a.begin(), a.end()));
    }
    LocalFree(argv);
    return out;
}

// The command lines of vaultkeep in the README's code blocks: what follows "vaultkeep.exe" on
// a line, without the quotes of a task's /TR value around it.
std::vector<std::string> ReadmeCommandLines()
{
    std::ifstream readme(TESSEL_README_PATH, std::ios::binary);
    EXPECT_TRUE(readme.good()) << TESSEL_README_PATH;
    std::vector<std::string> lines;
    std::string line;
    bool inBlock = false;
    while (std::getline(readme, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, 3, "```") == 0) {
            inBlock = !inBlock;
            continue;
        }
        size_t at = line.find("vaultkeep.exe");
        if (!inBlock || at == std::string::npos)
            continue;
        std::string rest = line.substr(at + 13);
        if (rest.compare(0, 2, "\\\"") == 0)
            rest.erase(0, 2);
        if (rest.empty() || rest[0] != ' ')
            continue; // a file name in the text, not a command
        if (!rest.empty() && rest.back() == '"')
            rest.pop_back();
        lines.push_back(rest);
    }
    return lines;
}

} // namespace

TEST(Readme, EveryExampleCommandLineIsAccepted)
{
    std::vector<std::string> lines = ReadmeCommandLines();
    EXPECT_GE(lines.size(), 5u) << "the README shows fewer command lines than it did";
    for (const std::string &line : lines) {
        std::string refusal;
        EXPECT_TRUE(CheckRunSwitches(SplitCommandLine(line), refusal)) << "vaultkeep.exe" << line << "\n  " << refusal;
    }
}
