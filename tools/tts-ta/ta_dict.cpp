// Codes a sorted text dictionary into a dictionary body, or decodes one:
//   ta_dict compress TEXT BODY
//   ta_dict decompress BODY TEXT
#include <cstdio>
#include <cstring>

#include "dict_writer.h"
#include "tool_help.h"

// The text of --help.
const char kHelp[] =
    "usage: ta_dict compress TEXT BODY\n"
    "       ta_dict decompress BODY TEXT\n"
    "Codes a sorted text dictionary of the Chinese analyser into a dictionary body, or decodes one.\n"
    "  TEXT     the text dictionary (read by compress, written by decompress)\n"
    "  BODY     the dictionary body (written by compress, read by decompress)\n"
    "  --help   this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp);
    if (argc != 4 || (strcmp(argv[1], "compress") != 0 && strcmp(argv[1], "decompress") != 0)) {
        fprintf(stderr, "usage: %s compress TEXT BODY | decompress BODY TEXT\n", argv[0]);
        return 2;
    }
    int r = strcmp(argv[1], "compress") == 0 ? etts::Compress(argv[2], argv[3]) : etts::DeCompress(argv[2], argv[3]);
    return r == 0 ? 0 : 1;
}
