#pragma once
// What both online decoders do alike: their message keys, message helpers, the upload encoder
// chosen by the audio setting, and the finish and feedback messages they post.
#include <string>

#include "ASR/Common/Decoder/AudioEncoder.h"
#include "ASR/Common/Decoder/DecoderConstants.h"
#include "core/EventManager.h"

namespace zqs {
namespace decoder {

inline constexpr char kKeyLast[] = "last.bool";
inline constexpr char kKeyUserCancel[] = "user_cancel_bool";
inline constexpr char kKeyPackageSize[] = "audio_package_size.int";
inline constexpr char kKeyFrameSize[] = "encoder_frame_size.int";
inline constexpr char kKeyResult[] = "result.zqs_shared_ptr<ASRResult>";
inline constexpr char kKeyError[] = "error.int32_t";
inline constexpr char kKeyDesc[] = "desc.string";
inline constexpr char kKeyLog[] = "log.string";
// Every "dec.callback." message carries the serial number of the session it belongs to, so
// that the owner can drop what an earlier session left queued behind a new start.
inline constexpr char kKeySession[] = "session_sn.string";

// Added to an error text: a time-out while the application had not yet ended its speech
// (no last package or finish frame was sent), and an exchange that the service closed before
// its end (no final result, no end frame).
inline constexpr char kNoSpeechEndNote[] = " (the end of speech had not been reached)";
inline constexpr char kEndedEarlyNote[] = " (the service ended the recognition without its final answer)";

// Package durations outside this range (ms) are ignored.
inline constexpr int kMinPackageMs = 1;
inline constexpr int kMaxPackageMs = 10000;

const paramBase* findParam(const ParamMap* params, const char* key);
MessagePtr newMessage(const char* name);
MessagePtr messageOf(Memory::zqs_shared_ptr_base* argument);

// 1 PCM, 2 BV32, 3 AMR; null for any other setting.
AudioEncoderPtr createUploadEncoder(int encoding, int sampleRate);

// "dec.callback.finish" with the packed error and its text.
MessagePtr finishMessage(short domain, short code, const std::string& text);
// "dec.callback.log" with one feedback line.
MessagePtr logMessage(const std::string& line);

}  // namespace decoder
}  // namespace zqs
