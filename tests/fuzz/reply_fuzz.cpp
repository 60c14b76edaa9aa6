// The FTP server's reply after a store: IsStoreCompleteReply on any text. Property: the last
// line that starts with three digits and a space (a CR before its LF aside) decides, and only
// 226 and 250 mean the file was kept.
//
// Input: the reply.
#include "check.h"
#include "upload_loop.h"

#include <vector>

namespace {

bool FinalLine(const std::string &line)
{
    return line.size() >= 4 && isdigit(static_cast<unsigned char>(line[0])) &&
           isdigit(static_cast<unsigned char>(line[1])) && isdigit(static_cast<unsigned char>(line[2])) &&
           line[3] == ' ';
}

// Reads the lines front to back and keeps the last final one.
bool ModelStoreComplete(const std::string &reply)
{
    std::string last;
    size_t start = 0;
    for (;;) {
        size_t stop = reply.find('\n', start);
        std::string line = reply.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (FinalLine(line))
            last = line;
        if (stop == std::string::npos)
            break;
        start = stop + 1;
    }
    return last.compare(0, 4, "226 ") == 0 || last.compare(0, 4, "250 ") == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string reply(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(IsStoreCompleteReply(reply) == ModelStoreComplete(reply));
    return 0;
}
