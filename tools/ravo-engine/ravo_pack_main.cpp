// ravo-pack: builds the recognition engine's resource files.
//   ravo-pack [--version V] [--date YYYYMMDD] OUT NAME=FILE|NAME~=FILE ...
//       packs the files as sections (NAME~=FILE stores the file scrambled); with --version
//       the version block is stamped with the version, the date and the MD5.
//   ravo-pack --param TEXT OUT
//       writes the binary parameter records of a parameter text.
//   ravo-pack --dict DICT_TEXT PHONE_LIST OUT
//       writes a classic-engine dictionary section (phone list: one name per line).
//   ravo-pack --lm FORMAT ARPA OUT
//       writes a classic-engine language-model section in format 0 (full table) or 1 (offset).
//   ravo-pack --tree TREE_TEXT PHONE_LIST OUT
//       writes a classic-engine decision-tree section (phone list: one name per line).
#include "resource_packer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include "tool_help.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: ravo-pack [--version V] [--date YYYYMMDD] OUT NAME=FILE|NAME~=FILE ...\n"
                 "       ravo-pack --param TEXT OUT\n"
                 "       ravo-pack --dict DICT_TEXT PHONE_LIST OUT\n"
                 "       ravo-pack --lm FORMAT ARPA OUT\n"
                 "       ravo-pack --tree TREE_TEXT PHONE_LIST OUT\n");
    return 2;
}

int classic_section(char** argv) {
    std::string a, b, bytes, error;
    const bool tree = std::strcmp(argv[1], "--tree") == 0;
    if (tree || std::strcmp(argv[1], "--dict") == 0) {
        if (!ravo_tools::read_file(argv[2], a) || !ravo_tools::read_file(argv[3], b)) {
            std::fprintf(stderr, "ravo-pack: cannot read the text or the phone list\n");
            return 1;
        }
        std::vector<std::string> phones;
        std::istringstream in(b);
        std::string name;
        while (in >> name) phones.push_back(name);
        if (!(tree ? ravo_tools::tree_section(a, phones, &bytes, &error) : ravo_tools::dict_section(a, phones, &bytes, &error))) {
            std::fprintf(stderr, "ravo-pack: %s\n", error.c_str());
            return 1;
        }
    } else {
        if (!ravo_tools::read_file(argv[3], a)) {
            std::fprintf(stderr, "ravo-pack: cannot read %s\n", argv[3]);
            return 1;
        }
        if (!ravo_tools::lm_section(a, std::atoi(argv[2]), &bytes, &error)) {
            std::fprintf(stderr, "ravo-pack: %s\n", error.c_str());
            return 1;
        }
    }
    if (!ravo_tools::write_bytes(argv[4], bytes, &error)) {
        std::fprintf(stderr, "ravo-pack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// The text of --help.
const char kHelp[] =
    "usage: ravo-pack [--version V] [--date YYYYMMDD] OUT NAME=FILE|NAME~=FILE ...\n"
    "       ravo-pack --param TEXT OUT\n"
    "       ravo-pack --dict DICT_TEXT PHONE_LIST OUT\n"
    "       ravo-pack --lm FORMAT ARPA OUT\n"
    "       ravo-pack --tree TREE_TEXT PHONE_LIST OUT\n"
    "Packs recognition resources: a resource file of named sections (NAME~=FILE: the section\n"
    "scrambled), a parameter record, or the classic engine's dictionary, language model or tree.\n"
    "  --version V      the resource file's version\n"
    "  --date YYYYMMDD  its date\n"
    "  --help           this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp, {"--version", "--date", "--param", "--dict", "--lm", "--tree"});
    if (argc == 4 && std::strcmp(argv[1], "--param") == 0) {
        std::string error;
        if (!ravo_tools::write_param_resource(argv[2], argv[3], &error)) {
            std::fprintf(stderr, "ravo-pack: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (argc == 5 && (std::strcmp(argv[1], "--dict") == 0 || std::strcmp(argv[1], "--lm") == 0 ||
                      std::strcmp(argv[1], "--tree") == 0))
        return classic_section(argv);
    ravo_tools::ResourcePacker packer;
    std::string version, date;
    bool stamp = false;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (std::strcmp(argv[i], "--version") == 0) {
            version = argv[i + 1];
            stamp = true;
        } else if (std::strcmp(argv[i], "--date") == 0) {
            date = argv[i + 1];
        } else {
            return usage();
        }
    }
    if (i >= argc - 1) return usage();
    const char* out = argv[i++];
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) return usage();
        bool scrambled = arg[eq - 1] == '~';
        std::string name = arg.substr(0, scrambled ? eq - 1 : eq);
        std::string path = arg.substr(eq + 1);
        if (!packer.add_file(name, path, scrambled)) {
            std::fprintf(stderr, "ravo-pack: cannot add section %s from %s\n", name.c_str(), path.c_str());
            return 1;
        }
    }
    if (stamp) packer.set_version(version, date);
    std::string error;
    if (!packer.write(out, &error)) {
        std::fprintf(stderr, "ravo-pack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
