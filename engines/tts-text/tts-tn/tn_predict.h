#pragma once
// Maps each normalised piece of a session segment back to the input it stands for, for
// progress reporting: a count from the pieces' length tags checked against an alignment of
// the piece's characters with the input (longest common subsequence).
#include <cstdint>

#include "tts_output.h"

constexpr int kPredictPieceMax = 40959;  // bytes of a piece
constexpr int kPredictAlignMax = 256;    // bytes of each text the alignment takes
constexpr int kPredictCells = kPredictAlignMax + 1;

// Alignment cells are 16-bit so that 256 matching characters still count right.
typedef uint16_t tn_align_row[kPredictCells];

// Advances offset (the record's m_cur_seg_tn_offset) past the input of piece pcPrefix, with
// *szSenNext the normalised text still to come: 0, or 22 when the prediction fails.
int tn_predict_seg(callback_position_output* pos, char** szSenNext, char* pcPrefix, int& offset);
// Predicted input bytes of tnLine at the start of org (characters into strOffset); -1 on
// failure; 0 when either text is empty (strOffset left alone).
int get_org_len(const char* tnLine, const char* org, int& strOffset, char* outstr);
// Tag-count estimate in bytes; segOrg (the piece's length plus 1) gets the piece without
// tags. -1 for a piece over kPredictPieceMax bytes.
int get_org_info(const char* tnLine, const char* org, char* segOrg);
// Appends tnLine without its tags to segOrg: 1, or -1 for a piece over kPredictPieceMax.
int get_org_seg(const char* tnLine, char* segOrg);
// Characters of text, one terminated character per 3-byte cell; their number.
int get_danzi_len(const char* text, char (*cells)[3]);
int get_danzi_len(const char* text);
// Fills the alignment table of str1's characters (rows) against str2's (columns): 0, or -1.
int get_flag_info(const char* str1, const char* str2, tn_align_row* table);
// Walks the table back: the matched span of str2 in bytes, the input before the first match
// in correctLen; -1 when working memory is missing.
int tn_max(const char* str1, const char* str2, tn_align_row* table, char* outstr, int& correctLen);
// Moves offset down to a character boundary of orgLine (its end counts as one) and counts the
// characters before it into strOffset. Returns 1.
int fix_offset(const char* orgLine, int& offset, int& strOffset, int mode);
