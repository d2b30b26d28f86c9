// Turns text settings into typed values: names found in fixed tables become enum values by
// position, colon-separated lists become strided arrays, and "key=value" lines fill a
// configuration record. parseConfig drives the last path: it resets the numeric fields, strips
// each line it reads, matches the key by prefix and lets a take_ helper parse and echo what
// follows the '='. Stripping has to come first, because keys are compared from the first character
// of the line. The record owns its three malloc'ed strings, which take_text replaces and the
// destructor frees.
#define ZL_SN_LOG_FILE "src/Tools.cpp"
#include "Types.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "text_keys.h"

namespace SPEECH {

// In this table and those below, an entry's position becomes the enum value through a static_cast,
// so reordering or inserting names requires the same change in the enum.
const char* const jobTypeName[2] = {"predict", "buildModel"};
const char* const scoreTypeName[7] = {"afterLog", "beforeLog", "beforeSoftmax", "crossMerge",
                                      "normal",   "resizeQuarter", "softmax"};
const char* const actTypeName[5] = {"linear", "sigmoid", "tanh", "relu", "softmax"};
const char* const calTypeName[6] = {"floating", "fixed", "trans_floating", "trans_fixed", "fpga_fixed", "sp_fixed"};
const char* const oTypeName[10] = {"float_type", "ufloat_type", "char_type",    "uchar_type",  "int_type",
                                   "fpga_type",  "ufpga_type",  "",             "fsparse_type", "csparse_type"};
const char* const layerTypeName[3] = {"full", "lstm", "conv"};

namespace {

// Index of the first equal non-empty name, or n.
int find_name(const char* text, const char* const* names, int n) {
    for (int i = 0; i < n; ++i) {
        // The match is whole and case-sensitive. An empty table entry acts as a gap that no input
        // can select, not even empty text, while still holding its number.
        if (names[i][0] != '\0' && std::strcmp(text, names[i]) == 0) return i;
    }
    return n;
}

}  // namespace

// The length given to find_name also serves as its "not found" result, so both uses must change
// together when the table grows. "buildModel" yields 1.
void getJobType(char* text, JobType& out) {
    int v = find_name(text, jobTypeName, 2);
    if (v == 2) LOG_INTERNAL_ERROR("job: %s not support", text);
    out = static_cast<JobType>(v);
}

// Each table has its own numbering: "softmax" is 6 as a score type but 4 as an activation.
void getScoreType(char* text, OutType& out) {
    int v = find_name(text, scoreTypeName, 7);
    if (v == 7) LOG_INTERNAL_ERROR("score-type: %s not support", text);
    out = static_cast<OutType>(v);
}

void getActType(char* text, ActiveType& out) {
    int v = find_name(text, actTypeName, 5);
    if (v == 5) LOG_INTERNAL_ERROR("act: %s not support", text);
    out = static_cast<ActiveType>(v);
}

void getCalType(char* text, CalType& out) {
    int v = find_name(text, calTypeName, 6);
    if (v == 6) LOG_INTERNAL_ERROR("wType: %s not support", text);
    out = static_cast<CalType>(v);
}

void getLayerOutType(char* text, IN_OUT_TYPE_T& out) {
    int v = find_name(text, oTypeName, 10);
    if (v == 10) LOG_INTERNAL_ERROR("oType: %s not support", text);
    out = static_cast<IN_OUT_TYPE_T>(v);
}

void getLayerType(char* text, LayerType& out) {
    int v = find_name(text, layerTypeName, 3);
    if (v == 3) LOG_INTERNAL_ERROR("layer: %s not support", text);
    out = static_cast<LayerType>(v);
}

// Compacts in place; the write position never passes the read position, so no unread character is
// overwritten. "featDim = 40 # x" becomes "featDim=40#x" and then "featDim=40". Whitespace inside
// a value disappears as well.
void removeWhiteSpaceAndComment(char* line) {
    char* w = line;
    for (const char* r = line; *r != '\0'; ++r) {
        unsigned char c = static_cast<unsigned char>(*r);
        // Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return, so the
        // line ending kept by fgets goes too.
        if (c == ' ' || (c >= 9 && c <= 13)) continue;
        *w++ = *r;
    }
    *w = '\0';
    char* hash = std::strchr(line, '#');
    if (hash != nullptr) *hash = '\0';
}

// Returns a malloc'ed copy of everything after the first '=', which the caller must free. "a=b=c"
// gives "b=c" and "a=" gives an empty string; null means there was no '=' or no memory.
char* getFilenameFromStr(char* line) {
    const char* eq = std::strchr(line, '=');
    if (eq == nullptr) return nullptr;
    size_t n = std::strlen(eq + 1);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy != nullptr) std::memcpy(copy, eq + 1, n + 1);
    return copy;
}

// Counts separators plus one, so "a:b:c" gives 3 and empty text gives 1. Call it before
// getItemFromStr on the same buffer, since that function overwrites the colons.
int getItemNum(const char* text) {
    int n = 1;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ':') ++n;
    }
    return n;
}

// Splits text in place by turning colons into blanks, so that a "%s" conversion stops at the end
// of its item. The buffer stays altered even when the count differs from expected and -1 is
// returned.
int getItemFromStr(char* text, const char* format, int expected, int step, char* out) {
    int count = 1;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == ':') {
            *p = ' ';
            ++count;
        }
    }
    if (count != expected) {
        ::SPEECH::console_line("different layers: layerNum=%d, dims=%d\n", expected, count);
        std::fflush(stdout);
        return -1;
    }
    const char* item = text;
    for (int i = 0; i < count; ++i) {
        // step is a distance in bytes because out is a char pointer: "10:20:30" read with "%d" and
        // step 4 stores at byte offsets 0, 4 and 8.
        std::sscanf(item, format, out + static_cast<long>(i) * step);
        const char* blank = std::strchr(item, ' ');
        if (blank == nullptr) break;
        item = blank + 1;
    }
    return 0;
}

// The maximum starts at 0, so the result is never negative: {-3, -1} gives 0, as does n = 0.
int getMax(int* values, int n) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
        if (values[i] > m) m = values[i];
    }
    return m;
}

// Reverses the byte order in place. Working on single bytes avoids any alignment demand on p, and
// a second call restores the original.
void swap16(char* p) {
    char t = p[0];
    p[0] = p[1];
    p[1] = t;
}

// Exchanges the outer pair, then the inner pair: bytes 1 2 3 4 become 4 3 2 1.
void swap32(char* p) {
    char t = p[0];
    p[0] = p[3];
    p[3] = t;
    t = p[1];
    p[1] = p[2];
    p[2] = t;
}

// The three string pointers must start as null, because take_text and the destructor pass them to
// free without a check. The numeric defaults are repeated in parseConfig, so change both.
_LstmConfig_t::_LstmConfig_t()
    : featDim(40), cellDim(2048), recDim(2048), outDim(1024), prjDim(0), Tbptt(20), Updatett(-1),
      learnRate(0.00001f), momentum(0.5f), threshold(0.5f), l2Penalty(-1.0f), subSeqSize(200), batchSize(1),
      deviceId(0), modelFile(nullptr), globalMeanVar(nullptr), context(1), testSentenceNum(-1),
      dataFileList(nullptr), fileLoadCnt(1), gaussStdVGiven(0), gaussMeanV(0), gaussStdV(0),
      bufSentenceNum(10000), epoch(1), jobType(PREDICT), keepHistory(1) {}

// Whatever is stored in these fields must come from malloc, as the copies made by
// getFilenameFromStr do.
_LstmConfig_t::~_LstmConfig_t() {
    std::free(modelFile);
    std::free(globalMeanVar);
    std::free(dataFileList);
}

namespace {

// Only a prefix is tested, so a longer key that begins with an existing one, say "batchSizeMax"
// beside "batchSize", has to be checked earlier in the parseConfig chain.
bool starts_with(const char* line, const char* key) { return std::strncmp(line, key, std::strlen(key)) == 0; }

}  // namespace

bool take_int(char* line, const char* key, int& field) {
    const char* eq = std::strchr(line, '=');
    // A failed conversion leaves field untouched, so "batchSize=abc" keeps the earlier value.
    if (eq == nullptr || std::sscanf(eq + 1, "%d", &field) != 1) return false;
    ::SPEECH::console_line("%s::%d\n", key, field);
    return true;
}

// zeroOnFail decides what unreadable text means: true stores 0 and reports success, false keeps
// the old value and reports failure. A missing '=' fails in both cases.
bool take_float(char* line, const char* key, float& field, bool zeroOnFail) {
    const char* eq = std::strchr(line, '=');
    if (eq == nullptr) return false;
    if (std::sscanf(eq + 1, "%f", &field) != 1) {
        if (!zeroOnFail) return false;
        field = 0.0f;
    }
    ::SPEECH::console_line("%s::%f\n", key, static_cast<double>(field));
    return true;
}

void take_text(char* line, const char* key, char*& field) {
    char* copy = getFilenameFromStr(line);
    if (copy == nullptr) return;
    // The old string is released only once its replacement exists, so a failed copy keeps the
    // former value and a repeated key ends with the last one.
    std::free(field);
    field = copy;
    ::SPEECH::console_line("%s::%s\n", key, field);
}

// Returns -1 only when the file cannot be opened; a line whose number cannot be read just leaves
// its field alone. jobType and the three strings are not reset, so a reused record keeps them
// unless the file sets them.
int parseConfig(_LstmConfig_t& c, const char* path) {
    // Defaults first, so that a file that cannot be read leaves a usable record.
    c.featDim = 40;
    c.cellDim = 2048;
    c.recDim = 2048;
    c.prjDim = 0;
    c.outDim = 1024;
    c.Tbptt = 20;
    c.Updatett = -1;
    c.learnRate = 0.00001f;
    c.momentum = 0.5f;
    c.threshold = 0.5f;
    c.l2Penalty = -1.0f;
    c.gaussMeanV = 0;
    c.gaussStdV = 0;
    c.gaussStdVGiven = 0;
    c.subSeqSize = 200;
    c.batchSize = 1;
    c.deviceId = 0;
    c.context = 1;
    c.testSentenceNum = -1;
    c.bufSentenceNum = 10000;
    c.epoch = 1;
    c.fileLoadCnt = 1;
    c.keepHistory = 1;

    FILE* fp = std::fopen(path, "rt");
    if (fp == nullptr) {
        ::SPEECH::console_line("%s: %s\n", "config file:", std::strerror(errno));
        return -1;
    }
    char line[2048];
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        removeWhiteSpaceAndComment(line);
        // Lines holding only whitespace or a comment are empty by now.
        if (line[0] == '\0') continue;
        if (starts_with(line, "featDim")) { take_int(line, "featDim", c.featDim); }
        else if (starts_with(line, "cellDim")) { take_int(line, "cellDim", c.cellDim); }
        else if (starts_with(line, "recDim")) { take_int(line, "recDim", c.recDim); }
        else if (starts_with(line, "prjDim")) { take_int(line, "prjDim", c.prjDim); }
        else if (starts_with(line, "outDim")) { take_int(line, "outDim", c.outDim); }
        else if (starts_with(line, "Tbptt")) { take_int(line, "Tbptt", c.Tbptt); }
        else if (starts_with(line, "Updatett")) { take_int(line, "Updatett", c.Updatett); }
        else if (starts_with(line, "learnRate")) { take_float(line, "learnRate", c.learnRate, false); }
        else if (starts_with(line, "momentum")) { take_float(line, "momentum", c.momentum, false); }
        else if (starts_with(line, "threshold")) { take_float(line, "threshold", c.threshold, false); }
        else if (starts_with(line, "l2Penalty")) { take_float(line, "l2Penalty", c.l2Penalty, false); }
        else if (starts_with(line, "gaussMeanV")) { take_float(line, "gaussMeanV", c.gaussMeanV, false); }
        else if (starts_with(line, "gaussStdV")) {
            // The flag is raised only after a number was read, which tells an explicit 0 from the
            // default 0.
            if (take_float(line, "gaussStdV", c.gaussStdV, false)) c.gaussStdVGiven = 1;
        }
        else if (starts_with(line, "subSeqSize")) { take_int(line, "subSeqSize", c.subSeqSize); }
        else if (starts_with(line, "batchSize")) { take_int(line, "batchSize", c.batchSize); }
        else if (starts_with(line, "deviceId")) { take_int(line, "deviceId", c.deviceId); }
        else if (starts_with(line, "context")) { take_int(line, "context", c.context); }
        else if (starts_with(line, "testSentenceNum")) { take_int(line, "testSentenceNum", c.testSentenceNum); }
        else if (starts_with(line, "bufSentenceNum")) { take_int(line, "bufSentenceNum", c.bufSentenceNum); }
        else if (starts_with(line, "epoch")) { take_int(line, "epoch", c.epoch); }
        else if (starts_with(line, "fileLoadCnt")) { take_int(line, "fileLoadCnt", c.fileLoadCnt); }
        else if (starts_with(line, "dataFileList")) { take_text(line, "dataFileList", c.dataFileList); }
        else if (starts_with(line, "modelFile")) { take_text(line, "modelFile", c.modelFile); }
        else if (starts_with(line, "globalMeanVar")) { take_text(line, "globalMeanVar", c.globalMeanVar); }
        else if (starts_with(line, "jobType")) {
            // This temporary copy belongs to the branch, which frees it after the lookup.
            char* v = getFilenameFromStr(line);
            if (v != nullptr) {
                ::SPEECH::console_line("jobType::%s\n", v);
                getJobType(v, c.jobType);
                std::free(v);
            }
        } else if (starts_with(line, "keepHistory")) {
            char* v = getFilenameFromStr(line);
            if (v != nullptr) {
                ::SPEECH::console_line("keepHistory::%s\n", v);
                // Only the leading letters are compared, and case matters.
                if (std::strncmp(v, "yes", 3) == 0) c.keepHistory = 1;
                else if (std::strncmp(v, "no", 2) == 0) c.keepHistory = 0;
                else LOG_INTERNAL_ERROR("unknown 'keepHistory' value: %s, should be 'yes' or 'no'", v);
                std::free(v);
            }
        }
    }
    std::fclose(fp);
    std::fflush(stdout);
    // A recDim of 0 means "same as outDim". Resolving it after the loop makes the order of keys
    // irrelevant: recDim=0 with outDim=512 gives 512 either way.
    if (c.recDim == 0) c.recDim = c.outDim;
    return 0;
}

}  // namespace SPEECH
