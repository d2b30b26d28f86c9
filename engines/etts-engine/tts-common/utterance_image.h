#pragma once
// The records of an utterance dump as fixed byte images: every field little-endian at the
// offset it has on the 32-bit board (pointers as 4-byte slots, non-zero when the pointer was
// set; doubles 8-byte aligned), so a dump written on one architecture reads on the other.
// Image sizes: state 80, phone 44, syllable 160, word 24, phrase 12, sentence 56, TEXTINFO 100,
// SYLINFO 88, TUTTCONTENT 260 (its 256 bytes of fields and 4 reserved, kept 0).
#include <cstddef>
#include <cstdint>

#include "utterance.h"

namespace utt_image {

constexpr size_t kState = 80, kPhone = 44, kSyllable = 160, kWord = 24, kPhrase = 12, kSentence = 56;
constexpr size_t kTextInfo = 100, kSylInfo = 88, kUttContent = 260;

// Image of a content record of the level's type into out (its size for the type); 0 for a type
// without one.
size_t content_size(char type);
void pack_content(char type, const void* record, uint8_t* out);
// Fields from the image; pointers are null, or a non-null marker where the image's slot was set
// (the caller replaces each).
void unpack_content(char type, const uint8_t* in, void* record);

void pack(const TEXTINFO& info, uint8_t (&out)[kTextInfo]);
void unpack(const uint8_t (&in)[kTextInfo], TEXTINFO& info);
void pack(const SYLINFO& info, uint8_t (&out)[kSylInfo]);
void unpack(const uint8_t (&in)[kSylInfo], SYLINFO& info);
void pack(const TUTTCONTENT& content, uint8_t (&out)[kUttContent]);
void unpack(const uint8_t (&in)[kUttContent], TUTTCONTENT& content);

// Bytes the fields of record `which` take (0 state, 1 phone, 2 syllable, 3 word, 4 phrase,
// 5 sentence, 6 TEXTINFO, 7 SYLINFO, 8 TUTTCONTENT): the image sizes above, TUTTCONTENT's
// without its reserved bytes.
size_t laid_out_size(int which);

// The marker unpack leaves in a pointer whose slot was set.
template <class T>
bool marked(T* p) {
    return p != nullptr;
}

}  // namespace utt_image
