// Packs synthesis data by hand:
//   etts_pack archive OUT NAME=FILE[,plain] ...
//   etts_pack datafile OUT --type N --version A.B.C [--speaker S] [--language N] [--category N]
//                          [--gender N] [--quality N] [--date D] [--section POS=FILE] ...
//   etts_pack segtables OUT CLASS=HEX[,HEX]... ...   (segmenter tables back to back; each HEX
//                          is one entry's bytes, so "0=0a,0d" or "2=a1a3a1a3,a3bf")
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "tool_help.h"

namespace {

// Replaces out with the whole file, read in 64 KiB pieces. An empty file gives true and an empty
// string; false means that the file could not be opened.
bool read_all(const std::string& path, std::string& out) {
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp) return false;
    char buf[65536];
    size_t n;
    out.clear();
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    fclose(fp);
    return true;
}

// Returns 2 so that a caller can write "return usage()". Exit status 2 thus marks a badly formed
// command line, while 1 marks a file or an entry that could not be used.
int usage() {
    fprintf(stderr,
            "usage: etts_pack archive OUT NAME=FILE[,plain] ...\n"
            "       etts_pack datafile OUT --type N --version A.B.C [--speaker S] [--language N]\n"
            "                 [--category N] [--gender N] [--quality N] [--date D] [--section POS=FILE] ...\n"
            "       etts_pack segtables OUT CLASS=HEX[,HEX]... ...\n"
            "       etts_pack domain OUT [--type N] [--version DIGITS] [--unversioned] TEXTHEX=VOICEFILE ...\n");
    return 2;
}

// Reads two hex digits per byte, so "0a0d" becomes the two bytes 0x0A and 0x0D. An empty string
// succeeds with no bytes. After a failure out may hold the bytes decoded so far, so callers must
// drop it.
bool from_hex(const std::string& hex, std::string& out) {
    if (hex.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        std::string pair = hex.substr(i, 2);
        long v = strtol(pair.c_str(), &end, 16);
        // strtol stops at the first character that is no hex digit, so a pair such as "1g" leaves
        // end short of the terminator.
        if (!end || *end) return false;
        out += static_cast<char>(v);
    }
    return true;
}

// Handles each argument from argv[3] on as one table and passes the same string to
// build_segment_table for all of them. The file is written after the last table is accepted, so a
// bad one leaves the output untouched.
int pack_segment_tables(const std::string& out, int argc, char** argv) {
    std::string bytes;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        // An '=' at index 1 makes the class exactly one character. A missing '=' gives npos, which
        // fails the same test.
        if (eq != 1 || arg[0] < '0' || arg[0] > '2') return usage();
        std::vector<std::string> entries;
        size_t at = eq + 1;
        // "0=" skips the loop and gives a table without entries. A trailing comma still counts:
        // for "2=a1," at ends up equal to the size, and one more pass adds an empty entry.
        while (at <= arg.size() && eq + 1 < arg.size()) {
            size_t comma = arg.find(',', at);
            std::string entry;
            if (!from_hex(arg.substr(at, comma == std::string::npos ? std::string::npos : comma - at), entry)) return usage();
            entries.push_back(entry);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        if (!ettstool::build_segment_table(static_cast<uint8_t>(arg[0] - '0'), entries, bytes)) {
            fprintf(stderr, "etts_pack: bad table %s\n", arg.c_str());
            return 1;
        }
    }
    return ettstool::write_bytes(out, bytes) ? 0 : 1;
}

// A domain of prerecorded sentences: each entry is a GBK text in hex and its recording.
int pack_domain(const std::string& out, int argc, char** argv) {
    ettstool::DomainSpec spec;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        // Options and entries may come in any order, since spec is only used after the loop.
        if (arg == "--unversioned") {
            spec.versioned = false;
        } else if ((arg == "--type" || arg == "--version") && i + 1 < argc) {
            // The value is consumed here. An option given last, without a value, misses this
            // branch and is reported as a bad entry because it has no '='.
            std::string val = argv[++i];
            // The version must be at least five characters, all digits, as DomainSpec asks:
            // "10000" is taken, "1000" gives the usage text.
            if (arg == "--type") spec.encoder_type = static_cast<uint8_t>(atoi(val.c_str()));
            else if (val.size() >= 5 && val.find_first_not_of("0123456789") == std::string::npos) spec.version = val;
            else return usage();
        } else {
            // The split is at the first '=', which hex never contains, so the path of the
            // recording may hold further ones. The entry's label stays empty, as no argument sets
            // it.
            size_t eq = arg.find('=');
            ettstool::DomainEntry e;
            if (eq == std::string::npos || !from_hex(arg.substr(0, eq), e.text) || !read_all(arg.substr(eq + 1), e.voice)) {
                fprintf(stderr, "etts_pack: bad entry %s\n", arg.c_str());
                return 1;
            }
            spec.entries.push_back(e);
        }
    }
    // A domain needs at least one entry, unlike the archive mode, which accepts an empty list.
    if (spec.entries.empty()) return usage();
    return ettstool::write_bytes(out, ettstool::build_domain(spec)) ? 0 : 1;
}

}  // namespace

// The text of --help.
const char kHelp[] =
    "usage: etts_pack archive OUT NAME=FILE[,plain] ...\n"
    "       etts_pack datafile OUT --type N --version A.B.C [--speaker S] [--language N]\n"
    "                 [--category N] [--gender N] [--quality N] [--date D] [--section POS=FILE] ...\n"
    "       etts_pack segtables OUT CLASS=HEX[,HEX]... ...\n"
    "       etts_pack domain OUT [--type N] [--version DIGITS] [--unversioned] TEXTHEX=VOICEFILE ...\n"
    "Packs the offline synthesis engine's files: a member archive, a data file with its header and\n"
    "sections, the segmenter's tables, or a domain file of prerecorded voices.\n"
    "  --help   this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp, {"--type", "--version", "--speaker", "--language", "--category", "--gender", "--quality", "--date", "--section", "--unversioned"});
    // The mode and the output path are read from argv[1] and argv[2] next, so both must be there.
    if (argc < 3) return usage();
    std::string mode = argv[1], out = argv[2];
    if (mode == "archive") {
        std::vector<ettstool::ArchiveMember> members;
        for (int i = 3; i < argc; ++i) {
            std::string arg = argv[i];
            size_t eq = arg.find('=');
            // An '=' in first place would mean a member without a name.
            if (eq == std::string::npos || eq == 0) return usage();
            ettstool::ArchiveMember m;
            m.name = arg.substr(0, eq);
            std::string file = arg.substr(eq + 1);
            // The suffix is cut off only when a path remains before it: "a,plain" reads file "a"
            // and stores it unscrambled, while ",plain" alone is taken as a file name.
            if (file.size() > 6 && file.compare(file.size() - 6, 6, ",plain") == 0) {
                m.scramble = false;
                file.resize(file.size() - 6);
            }
            // 51 is the name limit that ArchiveMember states.
            if (m.name.size() > 51 || !read_all(file, m.data)) {
                fprintf(stderr, "etts_pack: bad member %s\n", arg.c_str());
                return 1;
            }
            members.push_back(m);
        }
        // The archive's directory has 50 entries, so a longer list cannot be stored.
        if (members.size() > 50) {
            fprintf(stderr, "etts_pack: at most 50 members\n");
            return 1;
        }
        return ettstool::write_bytes(out, ettstool::build_archive(members)) ? 0 : 1;
    }
    if (mode == "segtables") return pack_segment_tables(out, argc, argv);
    if (mode == "domain") return pack_domain(out, argc, argv);
    if (mode != "datafile") return usage();
    ettstool::DataFileSpec spec;
    // Options come in pairs of key and value, hence the step of two. A repeated key replaces the
    // earlier value, and a repeated section position replaces that section's bytes.
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string key = argv[i], val = argv[i + 1];
        if (key == "--type") spec.res_type = static_cast<uint32_t>(atoi(val.c_str()));
        else if (key == "--version") {
            if (!ettstool::parse_version(val, spec.version)) return usage();
        } else if (key == "--speaker") spec.speaker = val;
        else if (key == "--date") spec.date = val;
        else if (key == "--language") spec.language = static_cast<uint8_t>(atoi(val.c_str()));
        else if (key == "--category") spec.category = static_cast<uint8_t>(atoi(val.c_str()));
        else if (key == "--gender") spec.gender = static_cast<uint8_t>(atoi(val.c_str()));
        else if (key == "--quality") spec.quality = static_cast<uint8_t>(atoi(val.c_str()));
        else if (key == "--section") {
            size_t eq = val.find('=');
            if (eq == std::string::npos) return usage();
            int pos = atoi(val.substr(0, eq).c_str());
            // Position 64 is still accepted, so the table can grow to 65 sections.
            if (pos < 0 || pos > 64) return usage();
            // Skipped positions stay empty strings, which the format treats as absent. With only
            // "--section 3=x" the list has four items, and 0 to 2 are absent.
            if (spec.sections.size() <= static_cast<size_t>(pos)) spec.sections.resize(pos + 1);
            if (!read_all(val.substr(eq + 1), spec.sections[pos])) {
                fprintf(stderr, "etts_pack: cannot read %s\n", val.c_str());
                return 1;
            }
        } else {
            return usage();
        }
    }
    // Without any --section the file still gets one absent section, so the list passed on is never
    // empty.
    if (spec.sections.empty()) spec.sections.resize(1);
    return ettstool::write_bytes(out, ettstool::build_data_file(spec)) ? 0 : 1;
}
