#pragma once
// Writer of the recognition engine's packed resource files: a 256-byte header with the
// version block, a 50-slot directory ("name offset length") and the section data. Used by
// every recognition-engine test to build its fixtures, and by the ravo-pack program.
#include <cstdint>
#include <string>
#include <vector>

namespace ravo_tools {

class ResourcePacker {
public:
    // Adds a section (stored in the order added). False for a name that is empty, longer than
    // 51 characters or holds white space or a colon, for a repeated name, or past 50 sections.
    bool add(const std::string& name, const std::string& bytes);
    // Adds a section whose bytes are stored scrambled (as the engine's text sections are).
    bool add_scrambled(const std::string& name, const std::string& bytes);
    // Adds a section from a file's content (scrambled when asked); false when the file
    // cannot be read.
    bool add_file(const std::string& name, const std::string& path, bool scrambled = false);

    // Stamps the version block: version text ("v<line>.<version>", at most 6 characters),
    // date "YYYYMMDD" (today when empty) and the MD5 of everything after the header.
    void set_version(const std::string& version, const std::string& date = "");

    // The whole file.
    std::string build() const;
    bool write(const std::string& path, std::string* error = nullptr) const;

private:
    struct Section {
        std::string name;
        std::string bytes;
    };
    std::vector<Section> sections_;
    bool stamp_ = false;
    std::string version_;
    std::string date_;
};

// A container with the given slot texts taken literally (so tests can write damaged
// directories) and data placed at the data start (offset 5256).
std::string pack_raw(const std::vector<std::string>& slot_texts, const std::string& data);

// Writes version, date and the MD5 of bytes[256..] into the version block of bytes.
void stamp_version(std::string& bytes, const std::string& version, const std::string& date);

// The engine's nibble scramble of bytes.
std::string scramble(const std::string& bytes);

// Whole file appended to out; false when it cannot be read.
bool read_file(const std::string& path, std::string& out);
// Writes bytes to a file, replacing it; false with a reason when it cannot.
bool write_bytes(const std::string& path, const std::string& bytes, std::string* error = nullptr);

// The binary f_7 records from the parameter text form ("task=N" line, PARAMS_COMMON_zqRAVO:
// and PARAMS_WAKEUP_zqRAVO: sections). False with a reason when the text is refused.
bool param_from_text(const std::string& text, std::string* binary, std::string* error = nullptr);
// The same from a text file into a binary file.
bool write_param_resource(const std::string& txt_path, const std::string& out_path, std::string* error = nullptr);

// Classic-engine dictionary section ("f_5") from a text dictionary (per line a word, then its
// phone names; lines of one word adjacent, words in byte order) and the phone list (names
// 1 .. n in order). A phone name not in the list becomes phone 0. False with a reason when
// the text is refused.
bool dict_section(const std::string& dict_text, const std::vector<std::string>& phones, std::string* out,
                  std::string* error = nullptr);

// Classic-engine language-model section ("c_a") from an ARPA trigram text, in the full-table
// format (0) or the offset format (1). Fields may be separated by blanks or tabs. False with a
// reason when the text is refused.
bool lm_section(const std::string& arpa, int format, std::string* out, std::string* error = nullptr);

// The cost the engine stores for a base-10 logarithm: trunc(-25 x), 0 .. 250.
int lm_cost(double log10_value);

// A deterministic ARPA trigram model for tests and benchmarks: `words` words (plus "<s>",
// "</s>"), about `bigrams` successors per word and `trigrams` per bigram, tab-separated.
std::string synthetic_arpa(int words, int bigrams, int trigrams, unsigned seed);

// Classic-engine tree section ("f_4") from the tree text, over the phone list (names 1 .. n):
//   STATES name...            scorer outputs by name, numbered from 0
//   TEE state                 state 3 of tee models
//   SIL state state state     the silence phone's three states
//   QS name pattern,...       a question: "x-*" asks for left phone x, "*+x" for right phone x
//   TREE phone state          the tree of one state (0..2) of one phone, then its nodes:
//   N question no yes         node N (0, 1, ...): answers are state names or -k (node k)
//   N - state                 a leaf
// '#' starts a comment. A question's phone missing from the list is reported and left out.
// False with a reason when the text is refused.
bool tree_section(const std::string& text, const std::vector<std::string>& phones, std::string* out,
                  std::string* error = nullptr);
// Model section of a kind other than a network: mixture counts and the state count.
std::string other_model_section(int32_t mixtures, int32_t second_mixtures, int32_t states);

}  // namespace ravo_tools
