// vaultkeep's archive half alone, at a chosen compression level: the writer on the files of a
// list (one Windows path a line), compressed ahead on as many threads as the process may use,
// as a backup does. What each level costs and saves, before the program has a switch for it.
//
//   zipwrite.exe <list-file> <root-dir> <zip-file> <level 0..9>
#include "exception.h"
#include "zipwriter.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: zipwrite <list-file> <root-dir> <zip-file> <level 0..9>\n");
        return 2;
    }
    FILE *list = fopen(argv[1], "rb");
    if (!list) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::vector<std::string> paths;
    char line[4096];
    while (fgets(line, sizeof line, list)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (*line)
            paths.push_back(line);
    }
    fclose(list);
    CZipWriter writer;
    if (!writer.SetCompressionLevel(atoi(argv[4]))) {
        fprintf(stderr, "no such level: %s\n", argv[4]);
        return 2;
    }
    unsigned added = 0;
    try {
        writer.Create(argv[3]);
        writer.SetRootPath(argv[2]);
        writer.CompressAhead(paths, CZipWriter::ProcessorCount());
        for (const std::string &path : paths)
            added += writer.AddFile(path.c_str()) ? 1 : 0;
        writer.Close();
    } catch (const CException &e) {
        fprintf(stderr, "error: %s\n", e.Description().c_str());
        return 2;
    }
    printf("%u of %u files, %u threads\n", added, static_cast<unsigned>(paths.size()), CZipWriter::ProcessorCount());
    return added == paths.size() ? 0 : 1;
}
