/*
 * Reads a whole member into a pooled, zero-terminated buffer; found_ and buf_ record separately
 * whether it exists and whether it could be read.
 */
#include "member_text.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "front_end_tools.h"
#include "mem_pool_tts.h"

namespace etts {

MemberText::MemberText(const char* fn) {
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    if (!fn || !ParseFileName(fn, &fp, offset, length)) return;
    found_ = true;
    // ParseFileName may hand back the shared tts_handle, which must stay open; only another handle
    // is closed here.
    bool own = fp != tts_handle;
    // Below INT_MAX, length + 1 still fits an int.
    if (length >= 0 && length < INT_MAX && fseek(fp, offset, SEEK_SET) == 0)
        buf_ = static_cast<char*>(MemPool_tts::Alloc1d(static_cast<int>(length) + 1, 1, 1));
    if (buf_) {
        memset(buf_, 0, static_cast<size_t>(length) + 1);
        if (fread(buf_, 1, static_cast<size_t>(length), fp) == static_cast<size_t>(length)) {
            JieMi(reinterpret_cast<unsigned char*>(buf_), static_cast<int>(length));
            len_ = static_cast<int>(length);
        } else {
            MemPool_tts::Free1d(buf_, 1);
            buf_ = nullptr;
        }
    }
    if (own) fclose(fp);
}

MemberText::~MemberText() {
    if (buf_) MemPool_tts::Free1d(buf_, 1);
}

}  // namespace etts
