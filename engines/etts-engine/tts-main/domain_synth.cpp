/*
 * Plays recorded clips for texts found in a domain table and splits marked-up text so that clips
 * and ordinary synthesis can alternate. domain_init loads the table from a file or from a section
 * inside one; domain_text_match looks a text up, and custom_synthesis reads the clip from the
 * still open stream, decodes it, adjusts its volume and hands it to the output callback. A result
 * of 1 means that no clip fits, and custom_xml_synthesis_main then sends the piece to
 * zq_tts_session_synthesis. The table must be loaded before a lookup, and its stream must stay
 * open as long as clips are played.
 */
#include "domain_synth.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tts_engine.h"

namespace {

// A versioned head is 12 bytes of magic, 7 of version tag, then decimal digits from byte 19,
// padded out to this size. The body starts right behind it.
constexpr int kHeadBytes = 512;
constexpr char kMagic[] = "ZQETTSDOMAIN";
constexpr char kVersionTag[] = "VERSION";
// Decoded audio of types 1 and 2 is raised by this factor (+2 dB).
constexpr float kCodedGain = 1.2589f;
// Decoded PCM may take up to this many bytes per stored byte.
constexpr int64_t kDecodeFactor = 50;

// Leaves the stream at the end of the file, so a caller that goes on reading has to seek first.
long file_size(FILE* fp) {
    if (fseek(fp, 0, SEEK_END) != 0) return -1;
    return ftell(fp);
}

bool read_exact(FILE* fp, void* out, size_t n) { return n == 0 || fread(out, 1, n, fp) == n; }

// Puts the value together byte by byte, lowest first, whatever the host's byte order: 01 02 00 00
// gives 513. On a short read v keeps its old value.
bool read_u32(FILE* fp, uint32_t& v) {
    unsigned char b[4];
    if (!read_exact(fp, b, 4)) return false;
    v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
        static_cast<uint32_t>(b[3]) << 24;
    return true;
}

// Also takes a half-filled table: the entries come zeroed from calloc, and free ignores the null
// pointers of a record that failed midway.
void free_entries(tag_domain_text_msg* entries, int count) {
    if (!entries) return;
    for (int i = 0; i < count; ++i) {
        free(entries[i].p_text);
        free(entries[i].p_lable);
    }
    free(entries);
}

// The extra byte holds a terminator that len does not count. A length of 0 gives an empty string
// rather than null, so null can stand for failure alone.
char* read_copy(FILE* fp, uint32_t len) {
    char* p = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
    if (!p) return nullptr;
    if (!read_exact(fp, p, len)) {
        free(p);
        return nullptr;
    }
    p[len] = '\0';
    return p;
}

int count_chars(const char* text, int bytes) { return zq_tts_callback_calc_text_word_num(text, bytes); }

// Returns its pool buffer on every way out of the scope. Locals are destroyed in reverse order, so
// in custom_synthesis the decoded audio goes back before the stored clip it came from.
struct StackBuf {
    void* p = nullptr;
    tag_mem_stack_array* stack = nullptr;
    ~StackBuf() {
        if (p) mem_stack_release_buf(p, 0, MEM_COMMON, stack);
    }
};

}  // namespace

// Returns the version, 0 for data without a usable head, or -1 when the stream cannot be measured
// or positioned. It also sets the read position for domain_init: behind the head if one was
// recognized, otherwise at n_offset. Data shorter than a full head counts as unversioned, not as
// an error.
int parse_vision_heard(FILE* fp, int n_offset) {
    if (!fp || n_offset < 0) return -1;
    const long size = file_size(fp);
    if (size < 0 || size < n_offset) return -1;
    if (size - n_offset >= kHeadBytes && fseek(fp, n_offset, SEEK_SET) == 0) {
        char head[kHeadBytes];
        if (read_exact(fp, head, sizeof head) && memcmp(head, kMagic, 12) == 0 && memcmp(head + 12, kVersionTag, 7) == 0) {
            bool digits = true;
            // At least five digits must follow the tag, or the head is not recognized. Digits
            // 00012 followed by a non-digit give version 12.
            for (int i = 19; i < 24; ++i) digits = digits && head[i] >= '0' && head[i] <= '9';
            if (digits) {
                // The number runs on over further digits; it saturates rather than wraps.
                long long v = 0;
                for (int i = 19; i < kHeadBytes && head[i] >= '0' && head[i] <= '9'; ++i) {
                    v = v * 10 + (head[i] - '0');
                    if (v > INT_MAX) v = INT_MAX;
                }
                return static_cast<int>(v);  // the stream stays behind the head
            }
        }
    }
    // Measuring the file and trying the head have both moved the stream, so it must go back before
    // the body is read.
    if (fseek(fp, n_offset, SEEK_SET) != 0) return -1;
    return 0;
}

// Loads the table into d. Returns -2 for an encoder type above 4, -3 for a sample code above 1, -4
// for a count that is not positive, and -1 for other failures. On success d holds fp, and
// domain_uninit will close it; on failure fp stays open and remains the caller's.
int domain_init(FILE* fp, int n_offset, tag_domain_msg* d) {
    if (!fp || n_offset < 0 || !d) return -1;
    const int version = parse_vision_heard(fp, n_offset);
    if (version < 0) return -1;
    // A head whose digits are all zero is read in the unversioned form behind it.
    const long body_at = ftell(fp);
    // file_size moves the stream to the end, which is why body_at is taken before it and restored
    // after it.
    const long size = file_size(fp);
    if (body_at < 0 || size < 0 || fseek(fp, body_at, SEEK_SET) != 0) return -1;
    memset(d, 0, sizeof *d);
    d->domain_vision_num = version;
    unsigned char fixed[3];
    uint32_t count = 0, voice_start = 0;
    if (!read_exact(fp, fixed, 3) || !read_u32(fp, count) || !read_u32(fp, voice_start)) return -1;
    d->c_encoder_type = fixed[0];
    d->c_encoder_value = fixed[1];
    d->c_voice_sample = fixed[2];
    if (d->c_encoder_type > 4) return -2;
    if (d->c_voice_sample > 1) return -3;
    // Read as signed, so a count of 2^31 or more is refused as well; n_text_cnt is an int and
    // could not hold it.
    if (static_cast<int32_t>(count) <= 0) return -4;
    const bool versioned = version != 0;
    // The 11 bytes are the three single-byte fields and the two 32-bit ones. An unversioned file
    // of 1000 bytes at offset 0 leaves 989, room for at most 82 records of 12 bytes.
    int64_t remaining = static_cast<int64_t>(size) - (body_at + 11);
    const int64_t record_bytes = versioned ? 16 : 12;
    // Every record takes at least its fixed fields: a count the file cannot hold is refused
    // before anything is allocated.
    if (static_cast<int64_t>(count) * record_bytes > remaining) return -1;
    int64_t data_start = static_cast<int32_t>(voice_start);
    if (data_start < 0) return -1;
    // The stored position counts from the body, so the section's offset and the head's size are
    // added to get a position in the whole file.
    data_start += n_offset + (versioned ? kHeadBytes : 0);
    if (data_start > size) return -1;
    auto* entries = static_cast<tag_domain_text_msg*>(calloc(count, sizeof(tag_domain_text_msg)));
    if (!entries) return -1;
    uint32_t previous_end = 0;
    // Each record's fixed fields are followed directly by its text and label, so the records can
    // only be read in sequence.
    for (uint32_t i = 0; i < count; ++i) {
        tag_domain_text_msg& e = entries[i];
        bool ok = read_u32(fp, e.u_text_len) && read_u32(fp, e.u_lable_len) && (!versioned || read_u32(fp, e.u_start_pos)) &&
                  read_u32(fp, e.u_end_pos);
        remaining -= record_bytes;
        // The texts must lie in the file; a recording must end at or after its start and
        // inside the file.
        const uint32_t start = versioned ? e.u_start_pos : previous_end;
        // The lengths are added in 64 bits, since two large 32-bit values could wrap to a small
        // sum and pass the test.
        ok = ok && static_cast<int64_t>(e.u_text_len) + e.u_lable_len <= remaining && e.u_end_pos >= start &&
             data_start + e.u_end_pos <= size;
        if (ok) {
            remaining -= static_cast<int64_t>(e.u_text_len) + e.u_lable_len;
            e.p_text = read_copy(fp, e.u_text_len);
            e.p_lable = e.p_text ? read_copy(fp, e.u_lable_len) : nullptr;
            ok = e.p_text && e.p_lable;
        }
        if (!ok) {
            // Record i is included because its text may already be allocated when its label fails.
            free_entries(entries, static_cast<int>(i) + 1);
            memset(d, 0, sizeof *d);
            return -1;
        }
        // Unversioned records store no start: a clip begins where the one before it ended. Ends of
        // 100, 250, 240 are therefore refused at the third record, whose start would be 250.
        previous_end = e.u_end_pos;
    }
    // The table, its count and the stream are entered only after every record has passed, so a
    // failed load leaves d with nothing to free or close.
    d->n_text_cnt = static_cast<int>(count);
    d->n_voice_data_start = static_cast<int>(data_start);
    d->p_domain_text_msg = entries;
    d->fp_voice = fp;
    return 0;
}

// Frees the table and closes the stream, but not d itself, which belongs to the caller. A caller
// that must keep the stream open sets fp_voice to null first. Since d is zeroed, a second call
// finds nothing to release.
int domain_uninit(tag_domain_msg* d) {
    if (!d) return 0;
    free_entries(d->p_domain_text_msg, d->n_text_cnt);
    FILE* fp = d->fp_voice;
    memset(d, 0, sizeof *d);
    if (fp) fclose(fp);
    return 0;
}

// Tests only that the file opens and can be measured and positioned. One without the magic counts
// as unversioned and gives 0; the records are not looked at.
int domain_check_file_vaild(const char* path) {
    FILE* fp = path ? fopen(path, "rb") : nullptr;
    if (!fp) return -1;
    const int rc = parse_vision_heard(fp, 0);
    fclose(fp);
    return rc == -1 ? -1 : 0;
}

// Orders by length first and by unsigned byte value second, so "b" comes before "aa". This is the
// order domain_text_match relies on, not dictionary order.
int domain_compare_text(const char* a, int len_a, const char* b, int len_b) {
    if (len_a > len_b) return 1;
    if (len_a < len_b) return -1;
    for (int i = 0; i < len_a; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

// Binary search, so the stored table must be sorted as domain_compare_text orders it; domain_init
// keeps the file's order and does not sort. Only an exact match of length and bytes counts. Among
// equal texts, whichever the search meets first is returned.
int domain_text_match(const char* text, int n_text_len, const tag_domain_msg* d) {
    if (!text || !d || !d->p_domain_text_msg || n_text_len < 0) return -1;
    int lo = 0, hi = d->n_text_cnt - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const tag_domain_text_msg& e = d->p_domain_text_msg[mid];
        const int c = domain_compare_text(text, n_text_len, e.p_text, static_cast<int>(e.u_text_len));
        if (c == 0) return mid;
        if (c > 0) lo = mid + 1;
        else hi = mid - 1;
    }
    return -1;
}

FILE* domain_get_voice_file_point(const tag_domain_msg* d) { return d ? d->fp_voice : nullptr; }

// Gives a position in the whole file. With data starting at 1000 and unversioned ends of 100 and
// 250, clip 1 runs from 1100 up to, but not including, 1250.
long domain_get_voice_start_offset(int i, const tag_domain_msg* d) {
    if (!d || i < 0 || i >= d->n_text_cnt) return -1;
    const tag_domain_text_msg* e = d->p_domain_text_msg;
    if (d->domain_vision_num != 0) return d->n_voice_data_start + static_cast<long>(e[i].u_start_pos);
    return d->n_voice_data_start + (i == 0 ? 0L : static_cast<long>(e[i - 1].u_end_pos));
}

long domain_get_voice_end_offset(int i, const tag_domain_msg* d) {
    if (!d || i < 0 || i >= d->n_text_cnt) return -1;
    return d->n_voice_data_start + static_cast<long>(d->p_domain_text_msg[i].u_end_pos);
}

// Scales in place, dropping fractions and limiting to -32767..32767. At a ratio of 1.2589, 1000
// becomes 1258 and 30000 becomes 32767.
void ModifyVolumeByRatio(short* samples, int n, float ratio) {
    if (!samples) return;
    for (int i = 0; i < n; ++i) {
        const float v = static_cast<float>(samples[i]) * ratio;
        // Limited before the conversion, so a huge product cannot overflow it.
        if (v >= 32768.0f) samples[i] = 32767;
        else if (v <= -32768.0f) samples[i] = -32767;
        else samples[i] = static_cast<short>(static_cast<int>(v));
    }
}

// Returns 0 when the clip was played, 1 when there is no table, text or match, -2 when the output
// callback answered -1, and -1 for other failures. Callers use the 1 to fall back to ordinary
// synthesis, so it must stay distinct from the errors.
int custom_synthesis(tag_domain_msg* d, const char* text, int n_text_len, tag_mem_stack_array* stack,
                     float volume_ratio) {
    if (!d || !text) return 1;
    const int index = domain_text_match(text, n_text_len, d);
    if (index < 0) return 1;
    const long start = domain_get_voice_start_offset(index, d), end = domain_get_voice_end_offset(index, d);
    if (!stack || !d->fp_voice || start < 0 || end < start) return -1;
    // With a factor of 50, the check below allows clips of up to 42949672 stored bytes. It covers
    // type 4 too, although that type needs no decode buffer.
    const int64_t length = static_cast<int64_t>(end) - start;
    // Both buffers are bounded: the decoder's capacity must fit its int argument.
    if (length * kDecodeFactor > INT_MAX) return -1;
    StackBuf voice{nullptr, stack};
    // The extra byte keeps the request above zero for an empty clip.
    voice.p = mem_stack_request_buf(static_cast<unsigned long>(length + 1), MEM_COMMON, stack);
    if (!voice.p) return -1;
    memset(voice.p, 0, static_cast<size_t>(length + 1));
    if (fseek(d->fp_voice, start, SEEK_SET) != 0 || !read_exact(d->fp_voice, voice.p, static_cast<size_t>(length)))
        return -1;
    // Sets the size of this piece in bytes and characters before its samples go out; the closing
    // call at the end is made only if the output succeeded.
    zq_tts_callback_set_sent_text_byte_num(n_text_len, count_chars(text, n_text_len));
    StackBuf decoded{nullptr, stack};
    short* pcm = nullptr;
    int samples = 0;
    switch (d->c_encoder_type) {
        // Stored as 16-bit samples and played straight from the read buffer; an odd last byte is
        // dropped.
        case 4:
            pcm = static_cast<short*>(voice.p);
            samples = static_cast<int>(length / 2);
            if (std::fabs(volume_ratio - 1.0f) > 0.001f) ModifyVolumeByRatio(pcm, samples, volume_ratio);
            break;
        case 0:
        case 1:
        case 2: {
            const etts_stage_ops& st = etts_stages();
            if (!st.speech_dec) return -1;
            const int capacity = static_cast<int>(length * kDecodeFactor);
            decoded.p = mem_stack_request_buf(static_cast<unsigned long>(capacity), MEM_COMMON, stack);
            if (!decoded.p) return -1;
            memset(decoded.p, 0, static_cast<size_t>(capacity));
            int bytes = 0;
            // The reported size is checked against the capacity because the sample count for the
            // volume and output steps is taken from it.
            if (st.speech_dec(static_cast<char*>(voice.p), static_cast<int>(length), static_cast<short*>(decoded.p), &bytes,
                              capacity, 0) != 0 ||
                bytes < 0 || bytes > capacity)
                return -1;
            pcm = static_cast<short*>(decoded.p);
            samples = bytes / 2;
            // The fixed gain comes first and limits on its own. A sample of 30000 at volume 0.5
            // goes to 32767 and then 16383; a single pass with the combined factor would give
            // 18883.
            if (d->c_encoder_type != 0) ModifyVolumeByRatio(pcm, samples, kCodedGain);
            if (std::fabs(volume_ratio - 1.0f) > 0.001f) ModifyVolumeByRatio(pcm, samples, volume_ratio);
            break;
        }
        default:
            return -1;
    }
    const int rc = zq_tts_callback_output_data(reinterpret_cast<char*>(pcm), samples, 1);
    if (rc == -1) return -2;
    if (rc != 0) return -1;
    zq_tts_callback_one_sent_finish();
    return 0;
}

// Loads a table that sits inside a larger file, so offset 0 is refused. Returns -1 for bad
// arguments, -2 when the pool has no room and -3 when domain_init refuses the data. The handle is
// written only on success.
int RawSynth::raw_voice_res_init(FILE* fp, int offset, int len, long* handle, tag_mem_stack_array* stack) {
    if (!fp || offset <= 0 || len <= 0 || !handle) return -1;
    auto* d = static_cast<tag_domain_msg*>(mem_stack_request_buf(sizeof(tag_domain_msg), MEM_SPEECH_INIT, stack));
    if (!d) return -2;
    memset(d, 0, sizeof *d);
    if (domain_init(fp, offset, d) != 0) {
        mem_stack_release_buf(d, 0, MEM_SPEECH_INIT, stack);
        return -3;
    }
    *handle = reinterpret_cast<long>(d);
    return 0;
}

int RawSynth::raw_voice_res_uninit(long* handle, tag_mem_stack_array* stack) {
    if (!handle || !*handle || !stack) return -1;
    auto* d = reinterpret_cast<tag_domain_msg*>(*handle);
    // Must come before the release: the texts are on the heap, not in the pool, and can be reached
    // only through this record.
    domain_uninit(d);
    mem_stack_release_buf(d, 0, MEM_SPEECH_INIT, stack);
    *handle = 0;
    return 0;
}

// Shortens len past trailing punctuation, line ends and spaces without changing the text: "OK?!\n"
// goes from 5 bytes to 2. Text made up only of such marks ends at length 0 and still returns 0.
int RawSynth::text_punc_process(const char* text, int& len) {
    if (!text || len <= 0) return -1;
    static const unsigned char kMarks[][2] = {{0xA3, 0xAC}, {0xA1, 0xA3}, {0xA3, 0xBB}, {0xA3, 0xBF}, {0xA3, 0xA1}};
    bool removed = true;
    while (len > 0 && removed) {
        removed = false;
        const unsigned char last = static_cast<unsigned char>(text[len - 1]);
        // A high last byte is compared together with the byte before it, so a two-byte mark is
        // removed whole. If the pair is not in the table, the loop ends.
        if (last >= 0x80) {
            if (len < 2) break;
            const unsigned char lead = static_cast<unsigned char>(text[len - 2]);
            for (const auto& m : kMarks) {
                if (lead == m[0] && last == m[1]) {
                    len -= 2;
                    removed = true;
                    break;
                }
            }
        } else if (last == ',' || last == '!' || last == '?' || last == '.' || last == ';' || last == '\n' ||
                   last == '\r' || last == ' ') {
            len -= 1;
            removed = true;
        }
    }
    return 0;
}

int RawSynth::raw_voice_synthesis(tag_domain_msg* d, const char* text, int text_bytes, tag_mem_stack_array* stack,
                                  float volume_ratio) {
    // Works on a copy, so the caller's length stays as it was if it goes on to synthesize the text
    // another way.
    int len = text_bytes;
    if (text_punc_process(text, len) != 0) return -1;
    return custom_synthesis(d, text, len, stack, volume_ratio);
}

// Announces the totals of the joined text, without markup. It needs a finished analysis and has to
// run before the first piece is spoken.
int xml_synthesis_callback_init(XmlTextTree* tree) {
    if (!tree) return 0;
    zq_tts_callback_set_synth_text_byte_num(static_cast<int>(strnlen(tree->text_buf, sizeof tree->text_buf)));
    zq_tts_callback_init_text_word_num(tree->text_buf);
    return 0;
}

// Leaves as labeled only the pieces that have a clip, turns the others into common text and joins
// neighbouring common pieces, so that each run is synthesized in one go. Without a table, all
// labeled pieces become common text.
int custom_xml_text_postprocess(tag_domain_msg* d, XmlTextTree* tree) {
    if (!tree) return 0;
    int run_first = -1;
    for (int i = 0; i < tree->ele_cnt && i < kXmlMaxElements; ++i) {
        XmlElement& e = tree->element[i];
        // A label element does not end a run, so text on either side of it can still be joined.
        if (e.text_type == XML_LABLE) continue;
        if (e.text_type == XML_LABELED_TEXT) {
            if (d && domain_text_match(e.p_text, static_cast<int>(e.text_bytes), d) >= 0) {
                // A piece with its own clip is played separately, so the text behind it has to
                // start a new run.
                run_first = -1;
                continue;
            }
            e.text_type = XML_COMMON_TEXT;
        }
        if (run_first < 0) {
            run_first = i;
        } else {
            // The texts lie back to back: the run's first piece simply grows.
            tree->element[run_first].text_bytes += e.text_bytes;
            xml_del_element(tree, i);
        }
    }
    return 0;
}

int custom_xml_text_analysis(const char* xml_text, tag_domain_msg* d, XmlTextTree* tree) {
    if (!xml_text || !tree) return 3;
    const char* behind = xml_check_header(xml_text);
    // Text without a recognized header is analysed from its first byte.
    xml_text_analysis(behind ? behind : xml_text, g_custom_xml_label, tree);
    custom_xml_text_postprocess(d, tree);
    return 0;
}

// Speaks the pieces in order and stops at the first error; what has already gone to the output is
// not taken back.
int custom_xml_synthesis_main(t_handle h, const char* xml_text, int text_bytes) {
    TTS* tts = reinterpret_cast<TTS*>(h);
    if (!tts || !xml_text) return TTS_ERR_HANDLE;
    if (text_bytes <= 0) return TTS_ERR_NO_TEXT;
    if (text_bytes > kXmlTextBytes) return TTS_ERR_TOO_MANY_TEXT;
    // kXmlTextBytes must stay below this size: the zeroed rest is what terminates the text after
    // the copy. The buffer is reused for each piece once the split has been made.
    char buf[1028] = {};
    memcpy(buf, xml_text, static_cast<size_t>(text_bytes));
    // The split is too large for a small thread's stack.
    std::unique_ptr<XmlTextTree> tree(new (std::nothrow) XmlTextTree());
    if (!tree) return TTS_ERR_MEMORY;
    auto* domain = tts->m_pTTSResource ? static_cast<tag_domain_msg*>(tts->m_pTTSResource->m_p_domain_msg) : nullptr;
    custom_xml_text_analysis(buf, domain, tree.get());
    xml_synthesis_callback_init(tree.get());
    for (int i = 0; i < tree->ele_cnt && i < kXmlMaxElements; ++i) {
        const XmlElement& e = tree->element[i];
        if (e.text_type == XML_LABLE || e.text_bytes == 0) continue;
        memset(buf, 0, sizeof buf);
        const uint32_t n = e.text_bytes < kXmlTextBytes ? e.text_bytes : kXmlTextBytes;
        memcpy(buf, e.p_text, n);
        if (e.text_type == XML_LABELED_TEXT) {
            const int rc = custom_synthesis(domain, buf, static_cast<int>(n), tts->p_mem_stack_array, tts->fCurVolume);
            // Failures end the whole call, and a refusal by the output callback is passed on as
            // -1. A result of 1 matches none of these tests and falls through to ordinary
            // synthesis.
            if (rc == -1) return TTS_ERR_RUN_TIME;
            if (rc == -2) return -1;
            if (rc == 0) continue;
        }
        const int rc = zq_tts_session_synthesis(h, buf, static_cast<int>(n), nullptr);
        if (rc != 0) return rc;
    }
    return 0;
}

namespace {

// The engine's entries over the functions above.

int stage_raw_voice_init(TTS* tts, FILE* fp, uint32_t offset, uint32_t length) {
    // Checked while still unsigned, since both values are narrowed to int below.
    if (!tts || !tts->m_pTTSResource || offset > INT_MAX || length > INT_MAX) return -1;
    long handle = 0;
    const int rc = RawSynth::raw_voice_res_init(fp, static_cast<int>(offset), static_cast<int>(length), &handle,
                                                tts->p_mem_stack_array);
    if (rc == 0) tts->m_pTTSResource->raw_voice_res = reinterpret_cast<void*>(handle);
    return rc;
}

void stage_raw_voice_free(TTS* tts) {
    if (!tts || !tts->m_pTTSResource || !tts->m_pTTSResource->raw_voice_res) return;
    auto* d = static_cast<tag_domain_msg*>(tts->m_pTTSResource->raw_voice_res);
    d->fp_voice = nullptr;  // the stream belongs to the speech model
    long handle = reinterpret_cast<long>(d);
    RawSynth::raw_voice_res_uninit(&handle, tts->p_mem_stack_array);
    tts->m_pTTSResource->raw_voice_res = nullptr;
}

// Without a resource or a loaded table the answer is 1, the same as for a text that has no clip.
int stage_raw_voice_synthesis(TTS* tts, const char* segment, int length, float volume) {
    if (!tts || !tts->m_pTTSResource) return 1;
    return RawSynth::raw_voice_synthesis(static_cast<tag_domain_msg*>(tts->m_pTTSResource->raw_voice_res), segment,
                                         length, tts->p_mem_stack_array, volume);
}

// Every refusal by domain_init is reported as TTS_ERR_RESOURCE, and the caller keeps its file. The
// record comes from the heap rather than the pool, so it must be released through
// stage_domain_uninit.
int stage_domain_init(FILE* fp, void** record) {
    if (!fp || !record) return TTS_ERR_PARMAM;
    auto* d = static_cast<tag_domain_msg*>(calloc(1, sizeof(tag_domain_msg)));
    if (!d) return TTS_ERR_MEMORY;
    if (domain_init(fp, 0, d) != 0) {
        free(d);
        return TTS_ERR_RESOURCE;
    }
    *record = d;
    return 0;
}

void stage_domain_uninit(void* record) {
    auto* d = static_cast<tag_domain_msg*>(record);
    if (!d) return;
    d->fp_voice = nullptr;  // the engine closes the file it opened
    domain_uninit(d);
    free(d);
}

// Returns 0 both when there is no header and when the header would reach past the given length.
int stage_xml_header_length(const char* text, int length) {
    const char* behind = xml_check_header(text);
    if (!behind || behind - text > length) return 0;
    return static_cast<int>(behind - text);
}

// Replaces the marked-up text in place with its joined plain text and announces the new totals.
// Text that fails the label check is left alone and also returns 0.
int stage_xml_voice_text(TTS*, char* text, int* length) {
    if (!text || !length || !xml_check_label(text, g_ssml_voice_label)) return 0;
    std::unique_ptr<XmlTextTree> tree(new (std::nothrow) XmlTextTree());
    if (!tree) return TTS_ERR_MEMORY;
    xml_text_analysis(text, g_ssml_voice_label, tree.get());
    // The joined text is never longer than the text it came from.
    const size_t n = strnlen(tree->text_buf, sizeof tree->text_buf);
    // Measured before the copy overwrites the text, so that the leftover can be cleared: going
    // from 40 bytes to 25 zeroes bytes 25 to 39.
    const size_t old = strlen(text);
    memcpy(text, tree->text_buf, n);
    memset(text + n, 0, old > n ? old - n : 0);
    text[n] = '\0';
    *length = static_cast<int>(n);
    xml_synthesis_callback_init(tree.get());
    return 0;
}

int stage_xml_synthesis(TTS* tts, const char* text, int length) {
    return custom_xml_synthesis_main(reinterpret_cast<t_handle>(tts), text, length);
}

}  // namespace

// Sets only the entries implemented here and leaves the others as they are. speech_dec is one of
// those; custom_synthesis looks it up at each coded clip and fails with -1 while it is null.
void etts_fill_core_stages(etts_stage_ops& ops) {
    ops.raw_voice_res_init = stage_raw_voice_init;
    ops.raw_voice_res_free = stage_raw_voice_free;
    ops.raw_voice_synthesis = stage_raw_voice_synthesis;
    ops.domain_init = stage_domain_init;
    ops.domain_uninit = stage_domain_uninit;
    ops.xml_header_length = stage_xml_header_length;
    ops.xml_voice_text = stage_xml_voice_text;
    ops.custom_xml_synthesis_main = stage_xml_synthesis;
}
