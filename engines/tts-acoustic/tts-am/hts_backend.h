#pragma once
// The decision-tree back end's handle and its label-to-PDF pass over an utterance: state
// elements, run parameters, durations, tree searches and lookups, voicing; and the division
// of an utterance into blocks of at most a set number of phones.
#include "hts_lib.h"

int basic_hts_initial(TTSRESOURCE* resource, HTSLIB* voice, int lang_index, int voice_index, THTS** handle,
                      int mem_type);
int basic_hts_free(THTS* handle, tag_mem_stack_array* stack, int mem_type);
int init_globalP(globalP* params, const THTS* hts);
int State(tag_mem_stack_array* stack, TUTTERANCE* utterance, int n);
int InitialModel(Element* sentence, const _ModelSet* model_set, UttModel* utt_model, THTS* hts);
int SearchLF0TreeFindLF0PDF(Element* sentence, globalP* params, const _ModelSet* model_set, const _TreeSet* tree_set,
                            UttModel* utt_model);
int SearchSpecTreeFindSpecPDF(Element* sentence, globalP* params, const _ModelSet* model_set,
                              const _TreeSet* tree_set, UttModel* utt_model, THTS* hts);
int SearchBapTreeFindSpecPDF(Element* sentence, globalP* params, const _ModelSet* model_set,
                             const _TreeSet* tree_set, UttModel* utt_model, THTS* hts);
int SearchGVTreeFindPDF(Element* sentence, globalP* params, const _ModelSet* model_set, const _TreeSet* tree_set,
                        UttModel* utt_model, THTS* hts);
int lab_2_pdf(THTS* hts, void* lstm, TUTTERANCE* utterance);

int CalcPhoneCnt(Element* element);
int CalcStateStartEndPos(TUTTERANCE* utterance, engine_control* control);
int FindWordEdgeInExpandMphrase(engine_control* control);

// The stage entries through which the engine core loads and drives the voices of a speech
// model file (language 0 Mandarin, 2 English). A Mandarin file's LSTM voice comes with it; its
// character-vector files are read from the folder of path.
int acoustic_speech_load(TTS* tts, FILE* fp, TTS_RES_SEC* sections, int count, int language, const char* path);
void acoustic_speech_free(TTS* tts, int language);
void acoustic_speech_set_ratios(TTS* tts, float speed, float pitch, float volume);
void acoustic_speech_set_voice_data_mode(TTS* tts, char mode);
// Resets the acoustic side's process-wide values when a speech model is opened.
void acoustic_reset_globals();
