#pragma once
// Flat interface of the classic engine over process-wide objects: engine-wide queries, the
// plain recogniser (decoder slots and endpoint detectors 0 to 4) and echo cancellation.
// Callers serialise every call. Every function may be called in any order; a call that needs
// an initialised engine does nothing before it and returns -1 (no block, no text).
// The names are generic: the shared library is linked with -Bsymbolic-functions so that its own
// calls to them bind inside it, whatever an application defines.
#define ZL_CLASSIC_API __attribute__((visibility("default")))

class Engine;

// The recogniser object behind the flat functions.
Engine& ClassicEngine();

ZL_CLASSIC_API int GetEngineVersion();
ZL_CLASSIC_API int checkSFile(const char* path, int task);
ZL_CLASSIC_API int SetSampleRateMode(int mode);
ZL_CLASSIC_API int SetTimeLogFile(const char* path);
ZL_CLASSIC_API int GetDataDate(const char* path);
ZL_CLASSIC_API int GetResLine(const char* path);
ZL_CLASSIC_API int GetResVersion(const char* path);
ZL_CLASSIC_API int CheckDataMD5(const char* path);
ZL_CLASSIC_API int DisableSSE4();
ZL_CLASSIC_API int Free();

ZL_CLASSIC_API int Initial();
ZL_CLASSIC_API int InitialMem();
ZL_CLASSIC_API int Initial(const char* dict, const char* userWords, const char* model, const char* data, short option, int fast);
ZL_CLASSIC_API int ClearRes();
ZL_CLASSIC_API int BuildNet(int tree, const char* path);
ZL_CLASSIC_API int WriteWdNonPron(const char* path);
ZL_CLASSIC_API int BuildSlot(char* text, long length);
ZL_CLASSIC_API int ReadSlot(const char* path);
ZL_CLASSIC_API int ReadSlotLink(const char* path);
ZL_CLASSIC_API int ReadLM(const char* path, const char* second, bool buildSlot);
ZL_CLASSIC_API int LoadRes(const char* lm, const char* second, const char* slot, const char* link);
ZL_CLASSIC_API int InitialDecoder(int d, int v, int beam, double threshold);
ZL_CLASSIC_API int SetVADEndCut(int d, bool on);
ZL_CLASSIC_API int ResetDecoder(int d);
ZL_CLASSIC_API int SetCurrNetTreeID(int d, int tree, int add);
ZL_CLASSIC_API int Fep(int d, const short* pcm, int count, bool last);
// Empty text for a bad slot.
ZL_CLASSIC_API const char* GetImmeSentence(int d, int& n);
// Buffers of cap bytes each.
ZL_CLASSIC_API int Rec(int d, char** buffers, int number, int cap);
ZL_CLASSIC_API int InitialVAD(int v, float maxSpeechSec, float maxPauseSec);
ZL_CLASSIC_API int ResetVAD(int v);
ZL_CLASSIC_API int VADDetect(int v, const short* pcm, int count, bool last);
ZL_CLASSIC_API int GetVadSt(int v);
ZL_CLASSIC_API int GetVadEd(int v);
ZL_CLASSIC_API int get_dect_end_point_time(int v);
ZL_CLASSIC_API int GetPyED(const char* a, const char* b);
ZL_CLASSIC_API int GetStateED(const char* a, const char* b);
// The slot's 512-byte sentence buffer, or none.
ZL_CLASSIC_API const char* DecodeAlways(int d, const short* pcm, int count, bool last);

ZL_CLASSIC_API int AECInit();
ZL_CLASSIC_API int AECReset();
// The microphone block processed in place, or none when count is not a multiple of 1280.
ZL_CLASSIC_API short* AECProcess(short* mic, short* ref, int count);
ZL_CLASSIC_API int AECExit();

class WakeUp;
class AudioModelSeg;
WakeUp& ClassicWakeUp();
AudioModelSeg& ClassicAudioSeg();

// Wake-up. texts[0] of WakeUpDecode holds cap bytes (kWakeUpTextBytes in the forms without).
constexpr int kWakeUpTextBytes = 512;
ZL_CLASSIC_API int WakeUpInitial(const char* words, const char* path, int mode);
ZL_CLASSIC_API int WakeUpReset();
ZL_CLASSIC_API int WakeUpDecode(short* pcm, int count, char** texts, int ntexts, int& frames, bool last);
ZL_CLASSIC_API int WakeUpDecode(short* pcm, int count, char** texts, int ntexts, bool last);
ZL_CLASSIC_API int WakeUpDecode(short* pcm, int count, char** texts, int ntexts, int cap, int& frames, bool last);
ZL_CLASSIC_API int WakeUpFree();
ZL_CLASSIC_API int WakeUpSetEnvironment(int code);

// Segmentation.
ZL_CLASSIC_API int AudioSegInitial(const char* path, int mode);
ZL_CLASSIC_API int AudioSegDetect(short* pcm, int count, bool last, int& start, int& end);
ZL_CLASSIC_API int AudioSegDetect(short* pcm, int count, bool last, int& start, int& end, int* extra);
ZL_CLASSIC_API int AudioSegReset();
ZL_CLASSIC_API int AudioSegFree();
ZL_CLASSIC_API float AudioSeggetSilConfidence(int frames);
ZL_CLASSIC_API int setParam(int target, int type, float value);
ZL_CLASSIC_API int AudioSegGetDelayFrameNum();

class KWS;
class LongIME;
KWS& ClassicKws();
LongIME& ClassicLongIme();

// Keyword spotting (long dictation while parameter 6 is on). The single result buffer and
// each buffer of the array form hold kKwsResultBytes (cap in the forms with a capacity); a
// result that does not fit gives -6.
constexpr int kKwsResultBytes = 4096;
ZL_CLASSIC_API int KWSSetParam(int type, float value);
ZL_CLASSIC_API int KWSInitial(const char* text, const char* path, const char* extra, int mode);
ZL_CLASSIC_API int KWSReset(int* ids, int count);
ZL_CLASSIC_API int KWSDecode(short* pcm, int count, char** texts, int ntexts, bool last);
ZL_CLASSIC_API int KWSDecode(short* pcm, int count, char* text, bool last);
ZL_CLASSIC_API int KWSDecode(short* pcm, int count, char** texts, int ntexts, int cap, bool last);
ZL_CLASSIC_API int KWSDecode(short* pcm, int count, char* text, int cap, bool last);
ZL_CLASSIC_API int KWSFree();
