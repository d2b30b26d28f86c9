/*
 * Takes blocks of 16-bit audio through endpoint detection and decoding to result sentences, and
 * manages the network and word lists they are matched against. An aVAD finds the speech limits;
 * aDecoder::Fep passes them to the token-passing decoder with the audio, and Rec calls Decode to
 * work through the frames available so far. A slot needs Reset before its first Rec and again once
 * an utterance has finished. Engine lends one network to its slots, so calls that load or clear
 * network data first restart the decoders attached to it. The free functions handle block
 * gathering, ring audio, result text and settings sections.
 */
#include "engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mem_pool.h"
#include "ravo_log.h"
#include "ravo_util.h"

extern char logTimeFile[256];

// ---- aVAD ----

aVAD::aVAD() : start(-1), end(-1), pause(-1), ended(false), endPointTime(0) {}

int aVAD::Reset() {
    vad.Reset();
    start = end = pause = -1;
    ended = false;
    endPointTime = 0;
    return 0;
}

int aVAD::Free() {
    vad.Free();
    return 0;
}

int aVAD::SetParam(float maxSpeechSec, float maxPauseSec) {
    vad.SetParam(maxSpeechSec, maxPauseSec, 0.6f);
    return 0;
}

int aVAD::SetParam(int id, int value) {
    vad.SetParam(id, value);
    return 0;
}

int aVAD::EnableSkipFrame(int n) {
    vad.skipCount = n < 0 ? 0 : n;
    return 0;
}

int aVAD::SetUseEnergyMaxTimeEnd(bool on) {
    vad.endByPauseLength = on;
    return 0;
}

// Once ended is set, later blocks return 1 without reaching the detector, so the positions stay as
// they were until Reset.
int aVAD::Detect(const short* pcm, int count, bool last) {
    if (count <= 0 || pcm == nullptr) return -1;
    if (ended) return 1;
    int s = -1, e = -1, p = -1;
    const int status = vad.Detect(pcm, count, s, e, p, last);
    // Positions come as 8 kHz samples; keep 10 ms frames.
    start = s > 0 ? s / 80 : s;
    end = e > 0 ? e / 80 : e;
    pause = p > 0 ? p / 80 : p;
    // Tested on the frame value: sample 8000 becomes frame 100 and ends the utterance, while an
    // end below sample 80 becomes frame 0 and does not.
    if (last || end > 0) ended = true;
    char line[64];
    std::snprintf(line, sizeof line, "vad-st:%d,vad-ed:%d", start, end);
    LOG(line);
    // Giving up overwrites all three positions with -2, the mark Decode looks for to finish an
    // utterance as too long a silence. The log line above still shows the detector's own
    // positions.
    if (status == 4) {
        start = end = pause = -2;
        return -4;
    }
    return status == 5 ? 2 : 1;
}

// There are 100 frames per second, so frame 150 at a rate of 16000 is sample 24000. The product is
// widened so that it cannot overflow int; both negative marks, -1 and -2, come out as -1.
static int to_samples(int frame) { return frame < 0 ? -1 : static_cast<int>(static_cast<long long>(frame) * theSampleRate / 100); }
int aVAD::GetVadSt() const { return to_samples(start); }
int aVAD::GetVadEd() const { return to_samples(end); }
int aVAD::GetVadPauseEd() const { return to_samples(pause); }

// ---- aDecoder ----

aDecoder::aDecoder()
    : detector(nullptr), finished(false), ready(false), immeText{}, sceneIds(nullptr), sceneNum(0), lastResults(nullptr), lastNum(0) {}

// The detector is borrowed and may be null, in which case the whole input counts as speech. This
// does not make the slot ready: Rec answers -3 until Reset has run.
int aDecoder::Initial(aVAD* d, HMMMap* map, NET* net, int beam, int threshold) {
    detector = d;
    SetHMMParam(map);
    dec.InitialDecoder(net, beam, threshold);
    return 0;
}

int aDecoder::SetParam(int id, float value) {
    // An id outside the enum's range is ignored and still reported as 0.
    if (id < 0 || id >= DECODER_PARAM_NUM) return 0;
    dec.SetParam(static_cast<ENUM_DECODER_PARAM>(id), value);
    return 0;
}

int aDecoder::SetCurrNetTreeID(int tree, int add) {
    dec.SetCurrNetTreeID(tree, add);
    return 0;
}

int aDecoder::SetVADEndCut(bool on) {
    dec.vadEndCut = on;
    return 0;
}

// Starts a new utterance and is the one method here that clears finished. The attached detector is
// not reset with it, so its owner must do that separately. The result list came from dec and is
// forgotten along with the clean.
int aDecoder::Reset() {
    OBVSEQ::Reset();
    dec.Clean();
    lastResults = nullptr;
    lastNum = 0;
    ready = true;
    finished = false;
    return 0;
}

int aDecoder::Free() {
    dec.Free();
    OBVSEQ::Free();
    // Only the link is dropped; the detector belongs to whoever passed it to Initial.
    detector = nullptr;
    lastResults = nullptr;
    lastNum = 0;
    ready = false;
    return 0;
}

// Reads the detector's positions as they stand, so the detector must have been given this block
// before Fep is called.
int aDecoder::Fep(const short* pcm, int count, bool last) {
    if (finished) return -2;
    if (count <= 0 || pcm == nullptr) return -1;
    const int sum = frames + firstFrame;
    // The limit looks at the frames already held, before this block is added.
    if (sum > kFrameLimit) return -5;
    LOG("send data begin, start frame", N2S(sum), ' ');
    OBVSEQ::Fep(pcm, count, last, detector != nullptr ? detector->start : 0);
    // Only known positions are copied: frame 0 is a valid start, whereas an end has to be above 0.
    // Until then the decoder keeps the values it had.
    if (detector != nullptr) {
        if (detector->start >= 0) dec.speechStart = detector->start;
        if (detector->end > 0) dec.speechEnd = detector->end;
    } else {
        // Without a detector speech runs from frame 0 to the end of the input, which is known only
        // with the last block.
        dec.speechStart = 0;
        if (last) dec.speechEnd = frames + firstFrame;
    }
    LOG("send data end");
    return 0;
}

// Returns -1 while more input is needed, otherwise the number of results, where 0 means the
// utterance is over with nothing recognised. The loop picks a range from cur up to t in absolute
// frames, skips what lies before the speech start and decodes the rest.
int aDecoder::Decode(SENTENCE**& out) {
    out = nullptr;
    auto no_start = [&]() {
        LOG("can't find speech start point, finish rec");
        finished = true;
        return 0;
    };
    if (detector != nullptr && detector->start == -2) {
        if (detector->end == -2) {
            LOG("too long silence, finish rec");
            finished = true;
            return 0;
        }
        if (finished || !inputEnded) return -1;
        return no_start();
    }
    if (finished) return -1;
    const int start = detector != nullptr ? detector->start : 0;
    if (start < 0) {
        if (!inputEnded) return -1;
        return no_start();
    }
    // Each way out below sets this back to true; otherwise the next Rec would refuse the slot.
    ready = false;
    // Some passes only move decodePos and try again, so the counter guarantees that the loop ends.
    for (int guard = 0; guard < 4 * kFrameLimit; ++guard) {
        // decodePos counts from firstFrame, while cur, t and start are absolute; hence each
        // assignment to decodePos subtracts firstFrame.
        const int cur = firstFrame + decodePos;
        int t;
        // This feature type is decoded in steps of 16 frames, and a step waits until all of them
        // are scored: at decodePos 32, scored must have reached 48. At the end of the input the
        // last step is cut to the frames that exist.
        if (featureType() == 1) {
            if (inputEnded) {
                t = firstFrame + std::min(decodePos + 16, std::max(frames, 0));
            } else if (scored > decodePos + 15) {
                t = firstFrame + decodePos + 16;
            } else {
                ready = true;
                return -1;
            }
        } else if (inputEnded) {
            t = firstFrame + frames;
        } else if (frames <= 8) {
            if (cur >= 0) {
                ready = true;
                return -1;
            }
            // Moves a negative position to absolute frame 0, where the next pass stops and waits
            // for input.
            decodePos = -firstFrame;
            continue;
        } else {
            // The newest nine frames are held back while input goes on: with firstFrame 100 and 30
            // frames, t is 121. The end of the input releases them through the branch above.
            t = firstFrame + frames - 9;
        }
        if (cur >= t) {
            ready = true;
            return -1;
        }
        // The whole range lies before the speech start, so it is passed over undecoded.
        if (t <= start) {
            decodePos = t - firstFrame;
            continue;
        }
        // The range straddles the start: with cur 40, start 50 and t 60, the next pass begins at
        // 50.
        if (cur < start) {
            decodePos = start - firstFrame;
            continue;
        }
        char line[64];
        std::snprintf(line, sizeof line, "rec..., %d %d", cur, t);
        LOG(line);
        int status = 0;
        // Here cur is at least start and below t, so neither cast meets a negative value.
        out = dec.Dy2Decode(this, static_cast<uint16_t>(cur), static_cast<uint16_t>(t - cur), status, sceneIds, sceneNum, false);
        decodePos = t - firstFrame;
        // A status of 0 or more ends the utterance and is the result count that Rec uses; a
        // negative one lets the loop look for more frames.
        if (status >= 0) {
            finished = true;
            ready = true;
            return status;
        }
    }
    ready = true;
    return -1;
}

bool FormatResult(const SENTENCE* s, char* buf, int cap) {
    if (buf == nullptr || cap <= 0) return false;
    const int n = std::snprintf(buf, static_cast<size_t>(cap), "%s|%s", s->tagged, s->text);
    // snprintf returns the length the full text needs without its terminator, so n equal to cap is
    // already too long: "ab|cd" has 5 characters and needs a cap of 6.
    if (n < 0 || n >= cap) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

// With block 160, 100 samples pending and 300 new ones, 60 complete the first block, 160 make a
// second and 80 stay pending; the result is 320. Between calls pendingCount stays below block.
// With last, everything goes out and the result need not be a multiple of block.
int GatherBlocks(const short* pcm, int count, bool last, int block, short* pending, int& pendingCount, short* work) {
    if (pendingCount + count < block && !last) {
        if (count > 0) {
            std::memcpy(pending + pendingCount, pcm, sizeof(short) * static_cast<size_t>(count));
            pendingCount += count;
        }
        return -1;
    }
    int k = pendingCount;
    std::memcpy(work, pending, sizeof(short) * static_cast<size_t>(pendingCount));
    pendingCount = 0;
    for (int i = 0; i < count;) {
        // Checked only on a block boundary, so a block is started only when enough samples remain
        // to fill it.
        if (k % block == 0 && count - i < block && !last) {
            std::memcpy(pending, pcm + i, sizeof(short) * static_cast<size_t>(count - i));
            pendingCount = count - i;
            break;
        }
        work[k++] = pcm[i++];
    }
    return k;
}

void RingWrite(short* ring, int size, int pos, const short* s, int n) {
    // pos is not wrapped by the caller; with size 1000, pos 998 and n 4 the indices are 998, 999,
    // 0 and 1. The sum is widened because pos plus i could pass the int range.
    for (int i = 0; i < n; ++i) ring[(static_cast<long long>(pos) + i) % size] = s[i];
}

std::vector<short> RingCarryOver(short* ring, int size, int& pos, int e, int keep, bool last) {
    std::vector<short> tail;
    if (e <= 0 || last || pos - e <= 200) {
        pos = 0;
        return tail;
    }
    // Begins no earlier than the utterance end and no earlier than the ring still holds. With size
    // 16000, pos 20000, e 15000 and keep 3000 it is 17000, and pos becomes 3000.
    const int start = std::max(e, pos - std::min(keep, size));
    const int len = pos - start;
    tail.resize(static_cast<size_t>(len));
    for (int i = 0; i < len; ++i) tail[static_cast<size_t>(i)] = ring[(static_cast<long long>(start) + i) % size];
    // Copied through tail because the source range may wrap and overlap the front of the ring.
    std::memcpy(ring, tail.data(), sizeof(short) * static_cast<size_t>(len));
    pos = len;
    return tail;
}

int aDecoder::Rec(char** buffers, int number, int cap) {
    SENTENCE** out = nullptr;
    return Rec(buffers, number, cap, out);
}

int aDecoder::Rec(char** buffers, int number, int cap, SENTENCE**& out) {
    out = nullptr;
    if (finished) return -2;
    if (!ready) return -3;
    SENTENCE** list = nullptr;
    int n = Decode(list);
    if (n < 0) return -3;
    // Kept before the count is limited by number, so lastNum tells how many results there were,
    // not how many were written.
    lastResults = list;
    lastNum = n;
    out = list;
    if (list == nullptr) n = 0;
    n = std::min(n, std::max(number, 0));
    bool fits = true;
    for (int j = 0; j < n; ++j) {
        LOG(list[j]->text);
        // A missing or too small buffer does not stop the loop, so the others are still filled.
        // The slot is finished by then and a second Rec gives -2, but the sentences remain
        // reachable through out.
        if (buffers == nullptr || buffers[j] == nullptr || !FormatResult(list[j], buffers[j], cap)) fits = false;
    }
    LOG("JustOK");
    return fits ? n : -1;
}

// The text is copied into the slot's own buffer, so the pointer is never null and its content
// changes with the next call.
const char* aDecoder::GetImmeSentence(int& n) {
    const char* t = dec.GetImmeSentence(n, 0);
    immeText[0] = '\0';
    if (t != nullptr) SENTENCE::Append(immeText, kTextBytes, t);
    return immeText;
}

// ---- Engine ----

Engine::Engine() : initialised(false), scratch(nullptr), scratchLen(0) {
    for (int i = 0; i < kSlots; ++i) {
        decoders[i].detector = nullptr;
        decoders[i].sceneIds = nullptr;
        decoders[i].sceneNum = 0;
        vads[i].endPointTime = 0;
        vadTable[i] = -1;
    }
    // This buffer is global: constructing another Engine clears it for all of them.
    logTimeFile[0] = '\0';
}

Engine::~Engine() { Free(); }

int Engine::Initial() {
    if (initialised) {
        LOG("already initialed");
        return -1;
    }
    DescribeModelPools();
    DescribeLexiconPool();
    DescribeNetNodePool();
    RegisterDecoderPools();
    RegisterPhrasePool();
    static const int kTypes[][2] = {{0, 1024}, {1, 1024}, {2, 1024}, {6, 102400}, {7, 10240}, {8, 1024},
                                    {9, 1024}, {10, 1024}, {4, 128},   {5, 1024},    {12, 1024}, {11, 400}};
    for (const auto& t : kTypes) {
        if (mem.AddMemChuckType(static_cast<CHUCK_MEM_TYPE>(t[0]), t[1]) != 1) {
            Free();
            LOG("initial mem failed");
            return -1;
        }
    }
    initialised = true;
    LOG("initial mem success");
    return 0;
}

// If the engine is already initialised this returns -1 and leaves it untouched. The dictionary
// must be read before the model map, which takes its monophones; the || chain keeps that order. A
// failed read frees everything, so initialisation can be tried again.
int Engine::Initial(const char* d, const char* u, const char* model, const char* data, short option, int flag, bool) {
    if (Initial() == -1) return -1;
    if (d == nullptr || u == nullptr || model == nullptr || data == nullptr || dict.Read(d) == 0 || user.Read(u) == 0 ||
        map.Read(model, data, &dict.m_monophone, option, flag) == 0) {
        Free();
        LOG("initial failed");
        return -1;
    }
    net.SetHMMSet(&map, &dict, &user);
    initialised = true;
    LOG("initial success");
    return 0;
}

int Engine::Free() {
    // Decoders go first, since they hold pointers to the network and model map released below.
    for (auto& d : decoders) d.Free();
    for (auto& v : vads) v.Free();
    map.Free();
    dict.Free();
    user.Free();
    net.Free();
    initialised = false;
    delete[] scratch;
    scratch = nullptr;
    scratchLen = 0;
    return 0;
}

// Slots whose decoder is not tied to this network are left alone. Reset also drops lastResults, so
// results have to be read before any call that changes the network.
void Engine::RestartDecoders() {
    for (aDecoder& d : decoders)
        if (d.dec.net == &net) d.Reset();
}

int Engine::ClearRes() {
    LOG("begin ClearRes");
    RestartDecoders();
    net.ClearRes();
    LOG("end ClearRes");
    return 0;
}

int Engine::BuildNet(int tree, const char* path) {
    LOG("begin BuildNet");
    RestartDecoders();
    if (path == nullptr || net.BuildNet(tree, path) == -1) {
        // Failure, a null path included, releases the whole engine and not just the network; it
        // must be initialised again before use. The slot and language model loaders only return an
        // error.
        Free();
        LOG("end BuildNet,failed");
        return -1;
    }
    LOG("end BuildNet,success");
    return 0;
}

int Engine::BuildNet(int tree, char* text, long length) {
    LOG("begin BuildNet");
    RestartDecoders();
    if (text == nullptr || length < 0 || net.BuildNet(tree, text, length) == -1) {
        Free();
        LOG("end BuildNet,failed");
        return -1;
    }
    LOG("end BuildNet,success");
    return 0;
}

int Engine::BuildSlot(char* text, long length) {
    LOG("begin buildSlot");
    RestartDecoders();
    const int r = text != nullptr && length >= 0 ? net.BuildSlot(text, length) : -1;
    LOG("end buildSlot");
    return r;
}

int Engine::BuildSlot(const char* path) {
    LOG("begin buildSlot");
    RestartDecoders();
    const int r = path != nullptr ? net.BuildSlot(path) : -1;
    LOG("end buildSlot");
    return r;
}

int Engine::ReadSlot(const char* path) {
    LOG("begin readSlot");
    RestartDecoders();
    const int r = path != nullptr ? net.ReadSlot(path) : -1;
    LOG("end readSlot");
    return r;
}

int Engine::ReadSlotLink(const char* path) {
    LOG("begin readSlotLink");
    RestartDecoders();
    const int r = path != nullptr ? net.ReadSlotLink(path) : -1;
    LOG("end readSlotLink");
    return r;
}

int Engine::WriteSlot(const char* path) {
    LOG("begin WriteSlot");
    // Writing leaves the network as it is, so no decoder restarts; only a positive count is taken
    // as success.
    const bool ok = path != nullptr && net.WriteSlot(static_cast<char**>(nullptr), 0, path) > 0;
    LOG("end WriteSlot");
    return ok ? 0 : -1;
}

int Engine::WriteSlotLink(const char* path) {
    LOG("begin WriteSlotLink");
    const bool ok = path != nullptr && net.WriteSlotLink(static_cast<char**>(nullptr), 0, path) > 0;
    LOG("end WriteSlotLink");
    return ok ? 0 : -1;
}

int Engine::WriteWdNonPron(const char* path) {
    LOG("begin WriteWdNonPron");
    if (path != nullptr) user.WriteWdNonPron(path);
    LOG("end WriteWdNonPron success");
    return 0;
}

int Engine::ReadLM(const char* path, int mode, const char* second, bool buildSlot) {
    LOG("begin ReadLM");
    RestartDecoders();  // a model read again under its name replaces the one its slot uses
    const int r = path != nullptr ? net.ReadLM(path, mode, second) : -1;
    // A result of 0 or more is the index of the model just read and selects the slot to build.
    // Callers get 0, not that index.
    if (r >= 0 && buildSlot) {
        net.BuildSlot(r);
        LOG("end readLM");
        return 0;
    }
    LOG("end readLM");
    return r < 0 ? -1 : 0;
}

namespace {

// Texts as 16-bit symbols for the edit distance.
int distance(const std::vector<short>& a, const std::vector<short>& b) {
    return GetED(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()));
}

}  // namespace

// Compares two texts by the first reading of each character. 1000 stands for "not comparable":
// null, too long, or a character with no reading. Characters are taken three bytes at a time,
// hence the check on lengths.
int Engine::GetPyED(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return 1000;
    const size_t la = std::strlen(a), lb = std::strlen(b);
    if (la % 3 != 0 || lb % 3 != 0 || la >= 1024 || lb >= 1024) return 1000;
    std::string py[2];
    const char* texts[2] = {a, b};
    for (int k = 0; k < 2; ++k) {
        for (const char* c = texts[k]; *c != '\0'; c += 3) {
            char ch[4] = {c[0], c[1], c[2], '\0'};
            char readings[1024] = {};
            if (net.GetWdPyStr(ch, readings, sizeof readings) < 1) return 1000;
            const char* sp = std::strchr(readings, ' ');
            // Readings are separated by spaces and only the first counts: "a-b c-d" adds "a-b",
            // which becomes "ab" once the hyphens are removed.
            py[k].append(readings, sp != nullptr ? static_cast<size_t>(sp - readings) : std::strlen(readings));
            if (py[k].size() > 255) py[k].resize(255);
        }
        py[k].erase(std::remove(py[k].begin(), py[k].end(), '-'), py[k].end());
    }
    LOG(py[0].c_str(), py[1].c_str(), ' ');
    std::vector<short> sa(py[0].begin(), py[0].end()), sb(py[1].begin(), py[1].end());
    return distance(sa, sb);
}

// Compares the first pronunciation of each phrase by its acoustic states, three per model, so 4
// models give 12 symbols. It uses the same 1000 as GetPyED when there is nothing to compare.
int Engine::GetStateED(const char* a, const char* b) {
    if (a == nullptr || b == nullptr || std::strlen(a) >= 1024 || std::strlen(b) >= 1024) return 1000;
    Pron pa[2], pb[2];
    int na = 0, nb = 0;
    net.ParsePronPhrase(a, pa, 2, na, &map, nullptr, 2);
    net.ParsePronPhrase(b, pb, 2, nb, &map, nullptr, 2);
    if (na < 1 || nb < 1) return 1000;
    auto states = [&](const Pron& p) {
        std::vector<short> s;
        for (int i = 0; i < p.n && i < kPronModels; ++i) {
            const HMM* h = map.GetHMM(p.models[i]);
            // A model that is not found still adds three symbols, which keeps the later ones in
            // step.
            for (int k = 0; k < 3; ++k) s.push_back(h != nullptr ? h->state[k] : -1);
        }
        return s;
    };
    return distance(states(pa[0]), states(pb[0]));
}

#include "res_container.h"

namespace {

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

}  // namespace

// True means only that the section could be opened: an empty or oversized section, or one without
// the header, gives true and an empty out. ParseFileName supplies the open file with the section's
// place in it, and the file is closed here.
bool ReadSectionSettings(const char* path, const char* header, std::vector<std::pair<std::string, std::string>>& out) {
    out.clear();
    if (path == nullptr || header == nullptr) return false;
    FILE* f = nullptr;
    long offset = 0, length = 0;
    if (ParseFileName(path, &f, offset, length) != 1 || f == nullptr) return false;
    std::string text;
    if (length > 0 && length < (1L << 20) && std::fseek(f, offset, SEEK_SET) == 0) {
        text.resize(static_cast<size_t>(length));
        // Shrinks the text to the bytes actually read, so a short read leaves no zero bytes to
        // parse.
        text.resize(std::fread(&text[0], 1, text.size(), f));
    }
    std::fclose(f);
    bool in = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        // Only the first 47 bytes of a line are used; the remainder is skipped, not taken as a new
        // line.
        std::string line = trim(text.substr(at, std::min<size_t>(nl - at, 47)));
        at = nl + 1;
        if (line.empty()) continue;
        if (!in) {
            // The header matches as a substring, so "vad" also accepts "[vad2]". Later bracket
            // lines do not end the section.
            if (line.front() == '[' && line.back() == ']' && line.find(header) != std::string::npos) in = true;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || out.size() >= 16) continue;
        // Splits at the first '=', so "a = b=c" gives "a" and "b=c". Repeated keys are kept in
        // file order.
        out.emplace_back(trim(line.substr(0, eq)).substr(0, 15), trim(line.substr(eq + 1)).substr(0, 15));
    }
    return true;
}

// With "res", "vad" and "_x" it tries "res:vad_x" and falls back to "res:vad". Names of 512 bytes
// or more are not looked up, and the fallback is returned without checking that it exists.
std::string TaskSection(const std::string& path, const std::string& name, const char* suffix) {
    const std::string bare = path + ":" + name;
    const std::string own = bare + suffix;
    if (own.size() < 512 && ExistFile(own.c_str()) == 1) return own;
    return bare;
}
