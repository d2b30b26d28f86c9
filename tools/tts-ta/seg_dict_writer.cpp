/*
 * Builds three dictionary members as byte strings. The segmenter and name paths go through code
 * that works on files, so their results pass through temporary files and come back by way of
 * slurp; the tag table is laid out directly in memory. Multi-byte numbers written here are stored
 * low byte first, whatever the host order. The two functions that can fail return false and assign
 * the caller's output only once the bytes are complete.
 */
#include "seg_dict_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dict_writer.h"
#include "etts_data_writer.h"
#include "human_name.h"

namespace tatool {

namespace {

// A line without a tab is its own term: find gives npos and substr then takes the whole line.
std::string term_of(const std::string& line) { return line.substr(0, line.find('\t')); }

void put_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string slurp(FILE* fp) {
    std::string s;
    char buf[4096];
    size_t n;
    // The stream has just been written and stands at its end; rewinding also makes the switch from
    // writing to reading legal.
    rewind(fp);
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
    return s;
}

}  // namespace

bool build_seg_dict(const std::vector<std::string>& lines, std::string& out, std::string* error) {
    std::vector<std::string> sorted(lines);
    // strcmp orders by unsigned byte, so GBK terms follow ASCII ones. Lines with equal terms are
    // all kept, in input order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return strcmp(term_of(a).c_str(), term_of(b).c_str()) < 0;
    });
    FILE* fp = tmpfile();
    if (!fp) return false;
    std::unique_ptr<etts::Entry> en(new etts::Entry());
    bool ok = true;
    for (const std::string& l : sorted) {
        // One Entry serves all lines, so it is cleared to keep the previous line's fields out of
        // this one.
        memset(en.get(), 0, sizeof(etts::Entry));
        const char* why = "";
        if (etts::ParseEntry(*en, l.c_str(), &why) != 0 || etts::Write2Disk(*en, fp) != 0) {
            if (error) *error = std::string(why) + ": " + l;
            ok = false;
            break;
        }
    }
    std::string records = ok ? slurp(fp) : std::string();
    fclose(fp);
    if (!ok) return false;
    std::string body;
    // The count lies inside the scrambled body, the length in front of it stays plain and does not
    // count itself: 100 bytes of records give a length of 104.
    put_le32(body, static_cast<uint32_t>(sorted.size()));
    body += records;
    out.clear();
    put_le32(out, static_cast<uint32_t>(body.size()));
    out += ettstool::scramble(body);
    return true;
}

std::string build_tag_freq(const std::vector<std::string>& names, const std::vector<double>& prob,
                           const std::vector<std::vector<double>>& trans) {
    std::string out = std::to_string(names.size());
    for (const std::string& n : names) out += " " + n;
    out += "\n";
    auto put = [&](double d) {
        uint64_t u;
        // Copies the bit pattern unchanged, so 1.0 becomes six zero bytes, then F0 3F.
        memcpy(&u, &d, sizeof u);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    };
    for (double d : prob) put(d);
    for (const auto& row : trans)
        for (double d : row) put(d);
    return out;
}

bool build_name_dict(const std::string& text, std::string& out) {
    char in_path[] = "/tmp/zl_name_dict_in_XXXXXX";
    char out_path[] = "/tmp/zl_name_dict_out_XXXXXX";
    // mkstemp replaces the X's in place, which is why the paths are writable arrays.
    int a = mkstemp(in_path);
    if (a < 0) return false;
    int b = mkstemp(out_path);
    if (b < 0) {
        close(a);
        unlink(in_path);
        return false;
    }
    bool ok = write(a, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(a);
    close(b);
    if (ok) {
        // The builder reports its counts on standard output; fixtures do not need them.
        fflush(stdout);
        ok = etts::HumanNameUnkProcess::MakeDict(in_path, out_path);
        FILE* fp = ok ? fopen(out_path, "rb") : nullptr;
        if (fp) {
            out = slurp(fp);
            fclose(fp);
        } else {
            // Reached both when the builder refuses the text and when its output cannot be opened.
            ok = false;
        }
    }
    unlink(in_path);
    unlink(out_path);
    return ok;
}

}  // namespace tatool
