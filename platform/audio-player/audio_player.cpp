// The "AudioPlayer" module as an outside library: it takes the synthesis core's audio packages
// and plays them at once (there is no device), posting the player events the core relies on.
// While paused it holds the packages and reports how many bytes it holds. Keys carry exactly
// the types the core reads (text, int, unsigned 32-bit, float).
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/EventManager.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"

namespace {

using zqs::Memory::zqs_shared_ptr;

const char kStart[] = "player.cmd.start";
const char kData[] = "player.cmd.data";
const char kCommand[] = "zqs.cmd.platform.custom.command";
const char kCommandAnswer[] = "zqs.return.platform.custom.command";
const char kCommandName[] = "zqs.platform.custom.command.name.string";
const char kNoReply[] = "zqs.platform.custom.command.do_not_reply.bool";
const char kTarget[] = "zqs.platform.custom.command.target.string";
const char kAudioId[] = "player.audio.id";
const char kIndex[] = "player.pkg.idx";
const char kIsLast[] = "player.pkg.is_last";
const char kBitRate[] = "player.pkg.bitrate";
const char kProgress[] = "player.audio.progress";
const char kByteCount[] = "player.queue.status.key.byte_count";

// Describes one audio package without its bytes: only the length is kept, because playing here
// means computing time and posting events. A bitRate of 0 means the rate is unknown.
struct Package {
    std::string id;
    int index = 0;
    bool last = false;
    uint32_t bitRate = 0;
    int32_t length = 0;
};

class AudioPlayer : public zqs::EventManager {
public:
    AudioPlayer(zqs::ContextWeak& context, zqs::EventManagerWeak owner) : EventManager(context), owner_(owner) {}

    // A start discards what is held and lifts a pause, so the data that follows plays at once.
    // Messages with other names are ignored.
    void send(zqs::MessagePtr& message) override {
        if (!message) return;
        if (message->name == kStart) {
            dropHeld();
            paused_ = false;
        } else if (message->name == kData) {
            take(message);
        } else if (message->name == kCommand) {
            command(message);
        }
    }

private:
    // Returns null for a missing map or key; the pointer is good only while the map keeps that
    // entry.
    static const zqs::paramBase* find(const zqs::ParamMap* map, const char* key) {
        if (!map) return nullptr;
        auto it = map->find(key);
        return it == map->end() ? nullptr : &it->second;
    }

    void take(const zqs::MessagePtr& message) {
        const zqs::ParamMap* params = message->params.getPTR();
        const zqs::paramBase* id = find(params, kAudioId);
        if (!id) return;  // nothing to report it under
        Package p;
        p.id = id->valueString();
        const zqs::paramBase* index = find(params, kIndex);
        p.index = index ? index->valueInt() : 0;
        const zqs::paramBase* last = find(params, kIsLast);
        p.last = last && last->valueInt() != 0;
        const zqs::paramBase* rate = find(params, kBitRate);
        const uint32_t* r = rate ? rate->valuePtr<uint32_t>() : nullptr;
        p.bitRate = r ? *r : 0;
        // A negative length becomes 0, so the unsigned cast below cannot wrap the byte count.
        p.length = message->data_chunk_len > 0 ? message->data_chunk_len : 0;
        // Every package goes through the queue, even when not paused, which keeps arrival order
        // and lets playHeld do all the playing.
        held_.push_back(p);
        heldBytes_ += static_cast<uint32_t>(p.length);
        if (paused_) {
            // While paused the count grows with each package: 300 bytes and then 200 report 300
            // and then 500.
            reportQueue();
        } else {
            playHeld();
        }
    }

    // Drains the queue in order, posting for each package a start if the id changed, then
    // progress, the remaining bytes, and the finish if it was the last. An empty queue posts
    // nothing.
    void playHeld() {
        while (!held_.empty()) {
            // Copied, since pop_front destroys the element that front refers to.
            Package p = held_.front();
            held_.pop_front();
            heldBytes_ -= static_cast<uint32_t>(p.length);
            if (p.id != playing_) {
                playing_ = p.id;
                played_ = 0.0f;
                event("player.event.did_start", p.id);
            }
            // Bits per second over 8 gives bytes per second: 4000 bytes at 32000 bits/s add 4000 /
            // 4000 = 1 second. An unknown rate adds nothing, which also avoids dividing by zero.
            if (p.bitRate) played_ += static_cast<float>(static_cast<double>(p.length) / (p.bitRate / 8.0));
            zqs_shared_ptr<zqs::ParamMap> progress(new zqs::ParamMap());
            (*progress)[kAudioId] = p.id;
            (*progress)[kProgress] = zqs::param<float>(played_);
            postToOwner("player.event.progress", progress);
            reportQueue();
            if (p.last) {
                event("player.event.finished", p.id);
                // With the id forgotten, a later package under the same id starts again from zero
                // progress.
                playing_.clear();
            }
        }
    }

    // The held byte count follows the held packages, so both go together.
    void dropHeld() {
        held_.clear();
        heldBytes_ = 0;
    }

    void reportQueue() {
        zqs_shared_ptr<zqs::ParamMap> status(new zqs::ParamMap());
        (*status)[kByteCount] = zqs::param<uint32_t>(heldBytes_);
        postToOwner("player.event.queue.status", status);
    }

    void command(const zqs::MessagePtr& message) {
        const zqs::ParamMap* params = message->params.getPTR();
        const zqs::paramBase* nameParam = find(params, kCommandName);
        std::string name = nameParam ? nameParam->valueString() : std::string();
        if (name == "zqs.cmd.pause") {
            paused_ = true;
        } else if (name == "zqs.cmd.resume") {
            paused_ = false;
            // Held packages are played before the answer is built, so their events are posted
            // ahead of it.
            playHeld();
        } else if (name == "zqs.cmd.stop") {
            // Stopping posts no finished event for the interrupted audio.
            dropHeld();
            playing_.clear();
            paused_ = false;
        }  // any other command (volume, stream type) has nothing to change here
        const zqs::paramBase* noReply = find(params, kNoReply);
        // Only the answer is suppressed; the command has already taken effect.
        if (noReply && noReply->valueBool()) return;
        zqs_shared_ptr<zqs::ParamMap> answer(new zqs::ParamMap());
        if (params) {
            // The request's parameters are echoed first, so the target and result set below
            // replace any entries under the same keys.
            for (const auto& entry : *params) (*answer)[entry.first] = entry.second;
        }
        (*answer)[kTarget] = std::string("AudioPlayer");
        (*answer)["zqs.error_code.int32_t"] = 0;
        (*answer)["zqs.error_message.string"] = std::string("OK");
        postToOwner(kCommandAnswer, answer);
    }

    void event(const char* name, const std::string& id) {
        zqs_shared_ptr<zqs::ParamMap> params(new zqs::ParamMap());
        (*params)[kAudioId] = id;
        postToOwner(name, params);
    }

    void postToOwner(const char* name, zqs_shared_ptr<zqs::ParamMap> params) {
        zqs::MessagePtr message = zqs::Message::make(name, params);
        post(owner_, message, 0);
    }

    zqs::EventManagerWeak owner_;
    std::deque<Package> held_;
    // Equals the sum of the lengths in held_; change both together.
    uint32_t heldBytes_ = 0;
    bool paused_ = false;
    // Id of the audio now playing, empty when there is none.
    std::string playing_;
    // Seconds played of the current id.
    float played_ = 0.0f;
};

zqs::EventManagerPtr loadAudioPlayer(zqs::ContextWeak context, zqs::EventManagerWeak owner) {
    zqs::EventManagerPtr manager(new AudioPlayer(context, owner));
    // The manager is given its own handle here because that handle exists only after construction.
    manager->setSelf(manager);
    return manager;
}

}  // namespace

// C linkage keeps the symbol unmangled, so it can be looked up by name. It only registers the
// factory; no player is created here.
extern "C" __attribute__((visibility("default"))) void TarvenSpeechAudioPlayer_INIT() {
    zqs::SpeechSDKModuleLoader::registerLoadFunction(&loadAudioPlayer, "AudioPlayer");
}
