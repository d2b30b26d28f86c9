#pragma once
// The one recorder of the system: it records nothing itself and forwards the audio that the
// application pushes. An empty package, or a finish request, ends the recording.
#include "core/Audio/Recorders/AudioRecorder.h"

namespace zqs {
namespace recorder {

class Dummy_AudioRecorder : public AudioRecorder {
public:
    Dummy_AudioRecorder() = default;
    ~Dummy_AudioRecorder() override;

    void process_user_audio_message(MessagePtr& message, EventManagerMicWeak& mic) override;
    void start_recorder(EventManagerMicWeak& mic, Memory::zqs_shared_ptr<ParamMap>& params) override;
    void stop_recorder(EventManagerMicWeak& mic) override;
    void finish_recorder(EventManagerMicWeak& mic) override;
    bool is_recording() override { return m_recording && !m_finished; }

private:
    bool m_recording = false;
    bool m_finished = false;
};

}  // namespace recorder
}  // namespace zqs
