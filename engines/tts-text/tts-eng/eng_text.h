#pragma once
// The per-session English text record and its work records, as the English pipeline keeps
// them; the pronunciation step reads the session's G2P translator from it.
#include <cstdint>

#include "g2p_model.h"
#include "mem_stack.h"
#include "utterance.h"

struct callback_position_output;

namespace etts {

struct ENSYLINFO;

struct ENTEXTSET {
    char m_cReturnIsEnd;
    char m_cReadPunc;
};

struct ENWORDINFO {
    TPOS m_PosCand[39];
    uint8_t m_cPosAmount;
    int m_nIdxInLex;
    uint8_t m_cIsPsdWordInLex;
    char m_cPunc[32];
    uint8_t m_cPuncAmount;
};

struct ENTEXTINFO {
    uint16_t m_uSylAmount;
    ENSYLINFO* m_pSylInfo;
    uint16_t m_uWordAmount;
    ENWORDINFO* m_pWordInfo;
    char m_cBeginPunc[32];
    uint8_t m_cBeginPuncAmount;
};

struct TENGLISHTEXT {
    THANDLE m_nEnTextlib;
    ENTEXTSET m_TextSet;
    ENTEXTINFO m_TextInfo;
    THANDLE m_hG2P;
    tag_mem_stack_array* p_mem_stack_handle;
    callback_position_output* p_position_output;
    THANDLE m_ch_text_handle;
};

}  // namespace etts
