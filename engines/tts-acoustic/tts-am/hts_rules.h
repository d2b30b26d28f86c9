#pragma once
// The decision-tree back end's hand-made prosody: frame durations from the duration PDFs bent
// by fixed rules around pauses, vowels and the sentence end, and the voicing correction that
// decides per state whether it is voiced and damps the energy of pauses and some consonants.
#include "hts_lib.h"

int search_dur_tree_find_dur_pdf(Element* sentence, globalP* params, const _ModelSet* model_set,
                                 const _TreeSet* tree_set, UttModel* utt_model, THTS* hts, void* lstm);
int GetDur_HTS(const _ModelSet* model_set, const _TreeSet* tree_set, globalP* params, Element* first_phone);
int PitchCorrection(Element* sentence, const _ModelSet* model_set, UttModel* utt_model);
int PitchCorrection(Element* first_phone, int language, int phone_count);

int is_vowel_eng(const char* phone);
int is_voicedcons_eng(const char* phone);
int is_unvoicedcons_eng(const char* phone);
int is_nasal_eng(const char* phone);
int is_semivowel_eng(const char* phone);

// "sil", "sp", "sp1" and "sp2".
int hts_is_pause_phone(const char* phone);
// The first phone under an element (the element itself when it is a phone), or null.
Element* hts_first_phone(Element* element);
