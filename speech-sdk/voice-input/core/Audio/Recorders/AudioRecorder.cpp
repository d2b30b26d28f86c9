#include "core/Audio/Recorders/AudioRecorder.h"

#include <cmath>
#include <cstring>

#include "core/Audio/Recorders/Dummy_recorder/Dummy_AudioRecorder.h"
#include "core/utility/log.h"

namespace zqs {
namespace recorder {

namespace {
// At most this many samples enter the level (every second one of the first 1024).
constexpr int kLevelSamples = 512;
}  // namespace

AudioRecorderPtr AudioRecorder::get_instance() {
    ZQS_LOG_DEBUG("CREATING NEW RECORDER INSTANCE!");
    AudioRecorderPtr recorder(new Dummy_AudioRecorder());
    recorder->m_self = recorder;
    return recorder;
}

AudioRecorder::~AudioRecorder() = default;

void AudioRecorder::process_user_audio_message(MessagePtr&, EventManagerMicWeak&) {
    ZQS_LOG_WARN("This recorder does not implement support for user pushed audio!");
}

int computePower(const char* data, int length) {
    if (!data || length <= 0) return 0;
    int count = (length / 2) / 2;
    if (count > kLevelSamples) count = kLevelSamples;
    if (count <= 0) return 0;
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        int16_t sample;
        std::memcpy(&sample, data + 4 * i, sizeof sample);  // sample 2i, little-endian
        sum += static_cast<int64_t>(sample) * sample;
    }
    int64_t mean = sum / count;
    int64_t root = static_cast<int64_t>(std::sqrt(static_cast<double>(mean)));
    // Exact integer square root whatever the rounding of the floating one.
    while (root * root > mean) --root;
    while ((root + 1) * (root + 1) <= mean) ++root;
    return static_cast<int>(root);
}

}  // namespace recorder
}  // namespace zqs
