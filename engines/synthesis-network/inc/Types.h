#pragma once
// Kinds of the synthesis network runtime with their text names, and the small text
// utilities of the configuration readers.

namespace SPEECH {

enum IN_OUT_TYPE_T : int {
    FLOAT_TYPE = 0,
    UFLOAT_TYPE = 1,
    CHAR_TYPE = 2,
    UCHAR_TYPE = 3,
    INT_TYPE = 4,
    FPGA_TYPE = 5,
    UFPGA_TYPE = 6,
    FPGA_INT_TYPE = 7,
    FSPARSE_TYPE = 8,
    CSPARSE_TYPE = 9,
};

enum CalType : int { FLOATING = 0, FIXED = 1, TRANS_FLOATING = 2, TRANS_FIXED = 3, FPGA_FIXED = 4, SP_FIXED = 5 };

enum ActiveType : int { ACT_LINEAR = 0, ACT_SIGMOID = 1, ACT_TANH = 2, ACT_RELU = 3, ACT_SOFTMAX = 4 };

enum OutType : int {
    AFTER_LOG = 0,
    BEFORE_LOG = 1,
    BEFORE_SOFTMAX = 2,
    CROSS_MERGE = 3,
    NORMAL = 4,
    RESIZE_QUARTER = 5,
    OUT_SOFTMAX = 6,
};

enum LayerType : int {
    FULL_LAYER = 0,
    LSTM_LAYER = 1,
    CONV_LAYER = 2,
    BILSTM_LAYER = 3,
    BATNORM_LAYER = 4,
    SPKINFO_LAYER = 5,
    LINEAR_LAYER = 6,
    FASTLSTM_LAYER = 7,
};

enum JobType : int { PREDICT = 0, BUILD_MODEL = 1 };

extern const char* const jobTypeName[2];
extern const char* const scoreTypeName[7];
extern const char* const actTypeName[5];
extern const char* const calTypeName[6];
extern const char* const oTypeName[10];
extern const char* const layerTypeName[3];

// Each stores the value of the first equal name; an unknown text is reported and stores the
// table's slot count.
void getJobType(char* text, JobType& out);
void getScoreType(char* text, OutType& out);
void getActType(char* text, ActiveType& out);
void getCalType(char* text, CalType& out);
void getLayerOutType(char* text, IN_OUT_TYPE_T& out);
void getLayerType(char* text, LayerType& out);

// Removes blanks and codes 9..13 everywhere, then cuts the line at its first '#'.
void removeWhiteSpaceAndComment(char* line);
// A malloc'ed copy of the text after the first '=', or null; the caller frees it.
char* getFilenameFromStr(char* line);
// Number of ':'-separated items.
int getItemNum(const char* text);
// Scans the ':'-separated items of text with format into out, out + step, ...
// Returns 0, or -1 (after its message) when the item count is not the expected one.
int getItemFromStr(char* text, const char* format, int expected, int step, char* out);
int getMax(int* values, int n);
void swap16(char* p);
void swap32(char* p);

struct _LstmConfig_t {
    int featDim;
    int cellDim;
    int recDim;
    int outDim;
    int prjDim;
    int Tbptt;
    int Updatett;
    float learnRate;
    float momentum;
    float threshold;
    float l2Penalty;
    int subSeqSize;
    int batchSize;
    int deviceId;
    char* modelFile;
    char* globalMeanVar;
    int context;
    int testSentenceNum;
    char* dataFileList;
    int fileLoadCnt;
    char gaussStdVGiven;
    float gaussMeanV;
    float gaussStdV;
    int bufSentenceNum;
    int epoch;
    JobType jobType;
    char keepHistory;

    _LstmConfig_t();
    ~_LstmConfig_t();
    _LstmConfig_t(const _LstmConfig_t&) = delete;
    _LstmConfig_t& operator=(const _LstmConfig_t&) = delete;
};

// Reads an LSTM training configuration; 0, or -1 when the file cannot be opened.
int parseConfig(_LstmConfig_t& config, const char* path);

}  // namespace SPEECH
