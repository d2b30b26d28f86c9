/*
 * Builds packed resource files in memory and writes them out, and turns parameter text into binary
 * records. ResourcePacker collects sections in order; build() lays out their directory and data
 * through pack_raw, then stamps the version block if asked, and write() sends the result to
 * write_bytes. The stamp comes last because its MD5 covers the directory and the data. Parameter
 * text is first checked for missing fields, then converted by PARAMSRes, which works on file
 * paths, so the text and the result pass through temporary files.
 */
#include "resource_packer.h"

#include "params_res.h"
#include "ravo_md5.h"
#include "res_container.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

namespace ravo_tools {

namespace {

// A directory slot is one text, "name offset length", split by blanks, so a name holding white
// space would shift the fields after it.
bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > static_cast<size_t>(kResWordMax)) return false;
    for (char c : name)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == ':' || c == '\0')
            return false;
    return true;
}

std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[48];
    // tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 5 give "20240105".
    std::snprintf(text, sizeof text, "%4d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

// A private temporary file name; empty on failure.
std::string temp_file() {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/ravo-pack-XXXXXX";
    // mkstemp replaces the X's in place, so it needs a writable buffer ending in a null byte.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return "";
    // The empty file stays on disk to hold the name; the caller must remove it.
    close(fd);
    return name.data();
}

}  // namespace

bool read_file(const std::string& path, std::string& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
    std::fclose(f);
    return true;
}

bool write_bytes(const std::string& path, const std::string& bytes, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        if (error) *error = "cannot create " + path;
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that the file is closed even after a short write. It
    // also flushes buffered bytes, so its failure counts as a write failure.
    ok = std::fclose(f) == 0 && ok;
    if (!ok && error) *error = "cannot write " + path;
    return ok;
}

bool ResourcePacker::add(const std::string& name, const std::string& bytes) {
    if (!valid_name(name) || sections_.size() >= static_cast<size_t>(kResSlotCount)) return false;
    for (const Section& s : sections_)
        if (s.name == name) return false;
    sections_.push_back({name, bytes});
    return true;
}

bool ResourcePacker::add_scrambled(const std::string& name, const std::string& bytes) {
    return add(name, scramble(bytes));
}

bool ResourcePacker::add_file(const std::string& name, const std::string& path, bool scrambled) {
    std::string bytes;
    return read_file(path, bytes) && (scrambled ? add_scrambled(name, bytes) : add(name, bytes));
}

void ResourcePacker::set_version(const std::string& version, const std::string& date) {
    stamp_ = true;
    version_ = version;
    date_ = date;
}

std::string ResourcePacker::build() const {
    std::vector<std::string> slots;
    std::string data;
    long offset = kResDataStart;
    for (const Section& s : sections_) {
        // Offsets count from the start of the file: with data starting at 5256, sections a and b
        // of 10 and 20 bytes get "a 5256 10" and "b 5266 20".
        slots.push_back(s.name + " " + std::to_string(offset) + " " + std::to_string(s.bytes.size()));
        data += s.bytes;
        offset += static_cast<long>(s.bytes.size());
    }
    std::string bytes = pack_raw(slots, data);
    if (stamp_) stamp_version(bytes, version_, date_.empty() ? today() : date_);
    return bytes;
}

bool ResourcePacker::write(const std::string& path, std::string* error) const {
    return write_bytes(path, build(), error);
}

std::string pack_raw(const std::vector<std::string>& slot_texts, const std::string& data) {
    std::string bytes(kResDataStart, '\0');
    ASRDataVersionInfo block;  // vendor text only
    std::memcpy(&bytes[0], &block, sizeof block);
    for (size_t i = 0; i < slot_texts.size() && i < static_cast<size_t>(kResSlotCount); ++i) {
        // A longer text is cut at the slot size so it cannot run into the next slot; a shorter one
        // leaves null bytes behind it. Texts beyond the slot count are dropped without an error.
        size_t n = std::min(slot_texts[i].size(), static_cast<size_t>(kResSlotBytes));
        std::memcpy(&bytes[kResHeaderBytes + i * kResSlotBytes], slot_texts[i].data(), n);
    }
    return bytes + data;
}

// Replaces the whole version block, keeping nothing of the old one. The digest starts after the
// header, so stamping again does not change it. Version and date are cut to fit their fields.
void stamp_version(std::string& bytes, const std::string& version, const std::string& date) {
    if (bytes.size() < sizeof(ASRDataVersionInfo)) bytes.resize(sizeof(ASRDataVersionInfo), '\0');
    ASRDataVersionInfo block;
    std::snprintf(block.version, sizeof block.version, "%s", version.c_str());
    std::snprintf(block.date, sizeof block.date, "%s", date.c_str());
    if (bytes.size() > static_cast<size_t>(kResHeaderBytes)) {
        namespace_ravo::PKI pki;
        char digest[17];
        pki.Encode_MD5(bytes.data() + kResHeaderBytes, static_cast<int>(bytes.size() - kResHeaderBytes), digest,
                       sizeof digest);
        pki.MiWen2Str(digest, 16, block.md5, sizeof block.md5);
    }
    std::memcpy(&bytes[0], &block, sizeof block);
}

std::string scramble(const std::string& bytes) {
    std::string out = bytes;
    if (!out.empty()) JiaMi(reinterpret_cast<unsigned char*>(&out[0]), static_cast<int>(out.size()));
    return out;
}

bool write_param_resource(const std::string& txt_path, const std::string& out_path, std::string* error) {
    std::string text;
    if (!read_file(txt_path, text)) {
        if (error) *error = "cannot read " + txt_path;
        return false;
    }
    std::string binary;
    // The output file is not touched when the text is refused, since the write runs only after a
    // successful conversion.
    return param_from_text(text, &binary, error) && write_bytes(out_path, binary, error);
}

bool param_from_text(const std::string& text, std::string* binary, std::string* error) {
    if (text.compare(0, 5, "task=") != 0) {
        if (error) *error = "Config Format Error!";
        return false;
    }
    const int task = static_cast<int>(std::strtol(text.c_str() + 5, nullptr, 10));
    // A field the text leaves out would be written as 0 (a detector that prunes everything):
    // every field of each record the task holds must be given.
    std::set<std::string> given[2];
    int section = -1;
    // Starts at the newline ending the task line and takes the text between one newline and the
    // next. For "task=1\nEND\n", at is 6 and end is 10, which gives "END"; the last line needs no
    // newline.
    for (size_t at = text.find('\n'); at != std::string::npos && at < text.size();) {
        const size_t end = std::min(text.find('\n', at + 1), text.size());
        const std::string line = text.substr(at + 1, end - at - 1);
        at = end;
        if (section < 0) {
            // Headers must match the whole line, so a trailing blank or carriage return hides the
            // section and its fields count as missing. A wake-up section is skipped unless the
            // task is 1.
            if (line == "PARAMS_COMMON_zqRAVO:") section = 0;
            else if (line == "PARAMS_WAKEUP_zqRAVO:" && task == 1) section = 1;
        } else if (line == "END") {
            section = -1;
        } else if (line.find('=') != std::string::npos) {
            // The key is everything before the first '=', blanks included; the value is not
            // checked here.
            given[section].insert(line.substr(0, line.find('=')));
        }
    }
    std::string missing;
    // Task 1 needs both records, any other task just the common one. Missing names are gathered so
    // that one error lists them together.
    for (int record = 0; record < (task == 1 ? 2 : 1); ++record)
        for (const std::string& key : PARAMSRes::keys(record == 1))
            if (given[record].count(key) == 0) missing += (missing.empty() ? "" : " ") + key;
    if (!missing.empty()) {
        if (error) *error = "parameter text lacks " + missing;
        return false;
    }
    // The object holds a wake-up record only when built for task 1.
    PARAMSRes params(task);
    std::string txt = temp_file(), bin = temp_file();
    bool ok = !txt.empty() && !bin.empty() && write_bytes(txt, text, error) &&
              params.param_read_txt(txt.c_str()) == 0 && params.param_write(bin.c_str()) == 0;
    std::string bytes;
    // The result is read before the files are removed, and into a local string, so a failure
    // leaves the caller's binary unchanged.
    ok = ok && read_file(bin, bytes);
    if (!txt.empty()) std::remove(txt.c_str());
    if (!bin.empty()) std::remove(bin.c_str());
    if (!ok) {
        // Keeps the more exact reason write_bytes may have set.
        if (error && error->empty()) *error = "parameter text refused";
        return false;
    }
    if (binary) *binary = bytes;
    return true;
}

}  // namespace ravo_tools
