#pragma once
// The utterance tree of one sentence: seven levels of elements (sentence down to state), each
// a doubly linked list over the whole utterance, tied by parent and first-child links.
#include <cstdint>
#include <cstdio>

#include "mem_stack.h"
#include "tag_parser.h"

struct TPRONUNCIATION {
    char m_szDesc[8];
    uint16_t m_uICode;
};

struct TTAG {
    char m_szPos[10];
    float m_fProb;
    char m_cEmphasisLevel;
    char m_cPitchLevel;
    uint16_t m_uPitchValue;
    char m_cDurationLevel;
    uint16_t m_uDurationValue;
    char m_cEnergyLevel;
    int m_nEnergyValue;
    uint16_t m_uSilence;
    uint8_t m_cSilRatio;
    char m_cIsParenthesis;
    char m_cIsRepeat;
    char m_cPuncType;
};

struct TACCENT {
    char text[20];
    int id;
};
typedef TACCENT TTONE;

struct TPOS {
    char m_szDesc[10];
    uint8_t m_cID;
    int m_nFreq;
    double m_pProb;
};

struct TSTATECONTENT {
    int m_nDurPDF;
    int m_pLF0PDF;
    int m_pLspPDF;
    int m_pDur;
    int m_nStartFrm;
    float m_fDurMean;
    float m_fDurVariance;
    int m_nLF0Dim;
    float* m_pLF0Mean;
    float* m_pLF0Variance;
    int m_nLspDim;
    float* m_pLspMean;
    float* m_pLspVariance;
    float m_fMSDWeight;
    int m_pVoiced;
    int m_pBapPDF;
    int m_nBapDim;
    float* m_pBapMean;
    float* m_pBapVariance;
    int m_nState;
};

struct TPHONECONTENT {
    void* m_pProsody;
    float m_fDurRatio;
    float m_fDuration;
    int m_nTotalDur;
    int m_nDurPDF;
    int m_cSenidx;
    int m_cEleidx;
    TPRONUNCIATION m_Pron;
    int m_cLanguagetype;
};

struct TSYLCONTENT {
    char m_cPauseType;
    char m_cPauseType_ta;
    char m_cSyntaxType;
    char m_cPinyinTagType;
    etts::PUNC_type punc_array[10];
    TPRONUNCIATION m_Pron;
    TTAG m_Tag;
    void* m_pProsody;
    char m_cLetter;
    int m_cLanguagetype;
    int m_cStress;
    TACCENT m_sAccent;
    TTONE m_sTone;
};

struct TWORDCONTENT {
    TPOS m_Pos;
};

struct TPHRACONTENT {
    int m_nEmphrasize;
    int m_nStartAccent;
    char m_cBoundryTone;
};

struct TSENCONTENT {
    char m_cIntonation;
    char m_cEmotion;
    int m_cLanguageType;
    int m_nGVLf0PDF;
    int m_nGVLspPDF;
    int m_nGVLF0Dim;
    float* m_pGVLF0Mean;
    float* m_pGVLF0Variance;
    int m_nGVLspDim;
    float* m_pGVLspMean;
    float* m_pGVLspVariance;
    int m_nGVBapPDF;
    int m_nGVBapDim;
    float* m_pGVBapMean;
    float* m_pGVBapVariance;
};

union TCONTENT {
    void* m_pContent;
    TSTATECONTENT* m_pStateContent;
    TPHONECONTENT* m_pPhoneContent;
    TSYLCONTENT* m_pSylContent;
    TWORDCONTENT* m_pWordContent;
    TPHRACONTENT* m_pPhraseContent;
    TSENCONTENT* m_pSenContent;
};

struct Element {
    char m_cType;
    uint16_t m_uSize;
    uint16_t m_uPositionIndex;
    Element* m_pParent;
    Element* m_pPrev;
    Element* m_pNext;
    Element* m_pChild;
    uint16_t m_uSyllableAmount;
    uint16_t m_uPhoneAmount;
    TCONTENT m_Content;
    char m_szDesc[1];  // the text runs on past the record
};
typedef Element TELEMENT;

// Element levels.
enum {
    ELEM_STATE = 1,
    ELEM_PHONE = 2,
    ELEM_SYLLABLE = 3,
    ELEM_WORD = 4,
    ELEM_MINOR_PHRASE = 5,
    ELEM_MAJOR_PHRASE = 6,
    ELEM_SENTENCE = 7,
};

struct SENINFO {
    TSENCONTENT m_SenContent;
};

struct SYLINFO {
    char m_cIsPyForce;
    TPRONUNCIATION m_Pron;
    TPOS m_Pos;
    char m_cPunc[32];
    uint8_t m_cPuncAmount;
    float m_fPsdWordProb;
    float m_fMinorPhraseProb;
    float m_fMajorPhraseProb;
};

struct TEXTINFO {
    uint16_t m_uSylAmount;
    SYLINFO* m_pSylInfo;
    SENINFO m_SenInfo;
    char m_cBeginPunc[32];
    uint8_t m_cBeginPuncAmount;
    uint8_t m_cWordAmount;
};

// Acoustic run parameters of the current utterance, rebuilt by the back end at the start of
// every label-to-parameter pass; the core reads only the rate and frame period.
struct globalP {
    int m_nRATE;
    int m_nFPERIOD;
    float m_fRHO;
    float m_fALPHA;
    float m_fCGAMMA;
    int m_nLogGain;
    float m_fF0_STD;
    float m_fF0_MEAN;
    float m_fBETA;
    float m_fUV;
    float m_fLENGTH;
    int m_hAlgnst;
    int m_halgnph;
    int m_nProcFrameNum;
    int m_nHeadSilFrameNum;
    int m_nTailSilFrameNum;
    float m_fVolumn;
    float m_fSilDurRatio;
    float m_fPhoAdjustRatioBforeSp;
    int m_nState;
    int m_bUsingBap;
    int m_bUsingGV;
    float m_fSpecGVWeight;
    float m_fLf0GVWeight;
    float m_fBapGVWeight;
    float m_fLowerF0;
    float m_fUpperF0;
    int m_nHtsOutputMode;
    bool b_open_voice_data_mode;
    int EQFlag;
    int BAND_NUMBER;
    int BAND1_TO_ADJUST;
    float GAIN1;
    int BAND2_TO_ADJUST;
    float GAIN2;
    uint16_t vocoder_type;
    tag_mem_stack_array* p_mem_stack_handle;
};

struct UttModel {
    int m_nModel, m_nState, m_nStateInPhone, m_nTotalFrame, m_nLF0Stream, m_nLspVsize;
};

struct SynModel {
    Element *m_pFirstState, *m_pEndState, *m_pFirstPhone, *m_pEndPhone, *m_pFirstSyll, *m_pEndSyll;
    Element *m_pFirstWord, *m_pEndWord, *m_pFirstPhrase, *m_pEndPhrase, *m_pFirstMPhrase, *m_pEndMPhrase;
    Element *m_pFirstSentence, *m_pEndSentence;
    uint32_t m_uFrameAmount;
    uint32_t m_uStateAmount;
    uint16_t m_uPhoneAmount, m_uSyllAmount, m_uWordAmount;
    uint8_t m_uPhraseAmount, m_uMPhraseAmount, m_uSentenceAmount;
    int m_nFirstStateIndex;
};

struct TUTTCONTENT {
    globalP sGlobalP;
    UttModel sUttModel;
    SynModel sSynModel;
    int16_t m_nInputType;
};

struct TUTTERANCE {
    uint16_t m_uSize;
    Element* m_pSentence;
    uint8_t m_cSentenceAmount;
    Element* m_pMajorPhrase;
    uint8_t m_cMajorPhraseAmount;
    Element* m_pMinorPhrase;
    uint8_t m_cMinorPhraseAmount;
    Element* m_pWord;
    uint8_t m_cWordAmount;
    Element* m_pSyllable;
    uint16_t m_uSyllableAmount;
    Element* m_pPhone;
    uint16_t m_uPhoneAmount;
    Element* m_pState;
    uint16_t m_uStateAmount;
    TEXTINFO* m_pTextInfo;
    void* m_pHtsLib;
    void* m_pDnnLib;
    TUTTCONTENT m_Content;
    char m_szDesc[1];  // the text runs on past the record
};

struct TINTERVAL {
    float xmin, xmax;
    Element* m_pElement;
    uint16_t m_uSize;
    TINTERVAL* m_pNext;
    char m_szDesc[1];
};

struct TIER {
    float xmin, xmax;
    char item_class[19];
    char name[256];
    TINTERVAL* interval;
    uint32_t size;
};

// Bytes of an element record with room for a text of len bytes and its terminator.
inline unsigned long element_bytes(unsigned long len) { return sizeof(Element) + len; }

int AllocUtterance(const char* text, TUTTERANCE** utterance, mem_stack_handle stack);
int AddElementToUtterance(TUTTERANCE* utterance, Element* element);
// 1 when built, 0 for a null utterance or when the stack has no memory.
int AddMinorPhraseChainToUtterance(TUTTERANCE* utterance, mem_stack_handle stack);
int AddMajorPhraseChainToUtterance(TUTTERANCE* utterance, mem_stack_handle stack);
int AddSentenceChainToUtterance(TUTTERANCE* utterance, mem_stack_handle stack);

// Release of trees built on the heap; the engine's trees go with their pool.
int FreeUtterance(TUTTERANCE* utterance);
void FreeElement(Element* first);
int ClearTextInfo(TUTTERANCE* utterance);
int ClearTextInfo_mem_pool(TUTTERANCE* utterance, mem_stack_handle stack);
int ClearTextInfo_Later();
void AddInterval(TIER* tier, float xmin, float xmax, const char* text, Element* element);

// The binary dump of a tree (a debugging aid; the engine never writes or reads one): 0, or 3
// when the file cannot be written or read or does not hold a whole dump. A loaded tree is on the
// heap, for FreeUtterance.
int SaveUtterance(TUTTERANCE* utterance, const char* path);
int LoadUtterance(TUTTERANCE** utterance, const char* path);
// Points the SynModel's first pointers at the level heads, clears its end pointers and copies
// the level counts.
void AddSynModel(TUTTERANCE* utterance);
// A phone model of an earlier acoustic stage: per state its pdf indices, duration, log-F0 and
// spectrum means and variances, and voicing. Nothing in the engine makes one.
struct Model {
    char* m_szName;          // the phone's name
    int m_nDurPDF;
    int* m_pLF0PDF;          // one per state
    int* m_pLspPDF;          // one per state
    int* m_pDur;             // one per state
    int m_nTotalDur;
    float** m_pLF0Mean;      // per state, m_nLF0Stream floats
    float** m_pLF0Variance;  // per state, m_nLF0Stream floats
    float** m_pLspMean;      // per state, m_nLspVsize floats
    float** m_pLspVariance;  // per state, m_nLspVsize floats
    int* m_pVoiced;          // one per state
};
// The Model record of a dump, with the sizes of the utterance's model counters (m_nStateInPhone
// states, m_nLF0Stream and m_nLspVsize floats): 0, or 3 for a missing argument, sizes out of
// range (states 1 to 64, widths 0 to 65536), a record that does not fit them or a failed write or
// read. A read model is on the heap, for FreeModel; nothing is left behind by a failed read.
int WriteModel(FILE* fp, const Model* model, const UttModel* sizes);
int ReadModel(FILE* fp, Model** model, const UttModel* sizes);
// Releases a model ReadModel made (the engine's own models, if any, are never on the heap).
void FreeModel(Model* model);
