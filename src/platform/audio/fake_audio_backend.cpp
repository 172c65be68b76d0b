/*
 * Scripts a fake chain of audio endpoint objects for tests. The backend, enumerator, device, audio
 * client and capture client all hold one shared State, so a test sets rules and queues packets
 * through the backend and then observes every call the code under test makes. Each scripted call
 * goes through State::enter under the mutex, which counts the call for its step, logs it, wakes
 * waiters and lets the first matching rule refuse, yield nothing or throw. Capture works from a
 * deque of entries: get_buffer hands out the front packet and release_buffer pops it, while a
 * queued failure stays at the front and fails every later read. Destructors log their release
 * without being counted or consulting rules.
 */
#include "platform/audio/fake_audio_backend.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ostrel::platform {

namespace {

// How a scripted call ends: Proceed runs the normal fake behaviour, Refuse returns the rule's
// error, Nothing succeeds with a null object, and Throw raises an exception.
enum class Outcome { Proceed, Refuse, Nothing, Throw };

// One scripted behaviour: a call of 0 matches every call of step, and any other value matches only
// the call with that 1-based number.
struct Rule {
    FakeStep step;
    int call;
    Outcome outcome;
    AudioError error;
};

// reported becomes true the first time a capture call returns this failure, and
// wait_until_consumed treats that as the end of the queue.
struct QueuedFailure {
    FakeStep step;
    AudioError error;
    bool reported = false;
};

// The queue_ functions set exactly one of packet and failure.
struct Entry {
    std::optional<FakePacket> packet;
    std::optional<QueuedFailure> failure;
};

// Every flow other than Render is logged as capture.
const char* flow_name(DataFlow flow) {
    return flow == DataFlow::Render ? "render" : "capture";
}

// Any role other than Console and Multimedia is logged as communications.
const char* role_name(DeviceRole role) {
    switch (role) {
        case DeviceRole::Console:
            return "console";
        case DeviceRole::Multimedia:
            return "multimedia";
        default:
            return "communications";
    }
}

}  // namespace

// Owned jointly by the backend and every object it hands out, so logging and scripts keep working
// after the backend or a parent object is destroyed. Every field is read and written under mutex,
// and changed is notified after each logged call and each change at the queue front.
struct FakeAudioBackend::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    WaveFormat mix_format =
        extensible_wave_format(kSubFormatIeeeFloat, 2, 48'000, 32, 0x3 /* front left + right */);
    std::vector<Rule> rules;
    // Per-step call numbers. A step gets an entry on its first call, so call_count falls back to
    // 0.
    std::map<FakeStep, int> counts;
    std::vector<std::string> calls;
    std::deque<Entry> entries;
    // True between a get_buffer that handed out a packet and the next release_buffer. Only then
    // does release_buffer pop the front entry.
    bool holding = false;
    // Taken from the last successful initialize. It stays 0 before initialize, and then any packet
    // size passes the check in get_buffer.
    std::uint16_t block_align = 0;
    std::function<void()> release_hook;

    // Records a call of step and decides its outcome. Throws for a scripted exception.
    // Call with mutex held.
    std::pair<Outcome, AudioError> enter(FakeStep step, std::string call) {
        // The count rises before the rules are checked, so a refused or throwing call still
        // counts. For example, with refuse(Start, e, 2) the second start() sees number 2 and
        // fails, while the first and third proceed.
        const int number = ++counts[step];
        // An empty string counts the call without logging it. Both capture reads pass one, and
        // get_buffer logs its own line with the frame count.
        if (!call.empty()) calls.push_back(std::move(call));
        changed.notify_all();
        // Rules are tried in the order they were added and the first match wins, so an earlier
        // every-call rule hides a later rule for a specific call.
        for (const Rule& rule : rules) {
            if (rule.step != step || (rule.call != 0 && rule.call != number)) continue;
            if (rule.outcome == Outcome::Throw) {
                // Thrown with the mutex held; the caller's lock_guard releases it during
                // unwinding.
                throw std::runtime_error("fake audio endpoint failure");
            }
            return {rule.outcome, rule.error};
        }
        return {Outcome::Proceed, AudioError{}};
    }

    // Logs without counting or consulting rules. It is used for releases and uninitialize_thread,
    // which cannot be scripted to fail.
    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
};

namespace {

using State = FakeAudioBackend::State;

class FakeCaptureClient final : public CaptureClient {
public:
    explicit FakeCaptureClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~FakeCaptureClient() override { state_->record("release capture client"); }

    AudioResult<std::uint32_t> next_packet_size() override {
        std::lock_guard lock(state_->mutex);
        // The poll is counted but never logged.
        auto [outcome, error] = state_->enter(FakeStep::NextPacketSize, "");
        if (outcome == Outcome::Refuse) return std::unexpected(error);
        // An empty queue reports that no packet is waiting.
        if (state_->entries.empty()) return 0;
        Entry& front = state_->entries.front();
        if (front.packet) return front.packet->frames;
        // A failure queued for NextPacketSize fails the poll itself. One queued for GetBuffer
        // falls through to the announcement below.
        if (front.failure->step == FakeStep::NextPacketSize) {
            front.failure->reported = true;
            state_->changed.notify_all();
            return std::unexpected(front.failure->error);
        }
        return 1;  // a packet is announced; reading it fails
    }

    AudioResult<CapturePacket> get_buffer() override {
        std::lock_guard lock(state_->mutex);
        auto [outcome, error] = state_->enter(FakeStep::GetBuffer, "");
        if (outcome == Outcome::Refuse) return std::unexpected(error);
        if (state_->entries.empty()) {
            // An empty queue still logs the read, as "get_buffer 0", and hands out an empty
            // packet.
            state_->calls.push_back("get_buffer 0");
            return CapturePacket{};
        }
        Entry& front = state_->entries.front();
        // Any queued failure fails the read, whichever step it was queued for, and it stays at the
        // front for later calls.
        if (front.failure) {
            front.failure->reported = true;
            state_->changed.notify_all();
            return std::unexpected(front.failure->error);
        }
        const FakePacket& packet = *front.packet;
        // Null-data packets skip the size check. For example, 480 frames at block_align 8 need at
        // least 3840 bytes.
        if (!packet.null_data &&
            packet.bytes.size() < std::size_t{packet.frames} * state_->block_align) {
            throw std::logic_error("fake packet holds fewer bytes than its frames need");
        }
        // Marks the front packet as taken so release_buffer pops it. The entry stays queued until
        // then, so repeated get_buffer calls hand out the same packet.
        state_->holding = true;
        state_->calls.push_back("get_buffer " + std::to_string(packet.frames));
        return CapturePacket{packet.null_data ? nullptr : packet.bytes.data(), packet.frames,
                             packet.flags};
    }

    AudioStatus release_buffer(std::uint32_t frames) override {
        std::function<void()> hook;
        AudioStatus status;
        {
            std::lock_guard lock(state_->mutex);
            auto [outcome, error] =
                state_->enter(FakeStep::ReleaseBuffer, "release_buffer " + std::to_string(frames));
            // The front entry is popped even when the release is refused, and a release with no
            // packet held pops nothing.
            if (state_->holding) {
                state_->holding = false;
                state_->entries.pop_front();
                state_->changed.notify_all();
            }
            if (outcome == Outcome::Refuse) status = std::unexpected(error);
            // The hook is copied under the lock and run after the lock is released, so it may call
            // backend methods, which take the same non-recursive mutex.
            hook = state_->release_hook;
        }
        if (hook) hook();
        return status;
    }

private:
    std::shared_ptr<State> state_;
};

class FakeAudioClient final : public AudioClient {
public:
    explicit FakeAudioClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~FakeAudioClient() override { state_->record("release audio client"); }

    AudioStatus initialize(ShareMode share_mode, std::uint32_t stream_flags,
                           std::int64_t buffer_duration, std::int64_t periodicity,
                           const WaveFormat& format) override {
        // At most 78 characters plus the terminator are written here: the longer mode word, 8 hex
        // digits and two 20-character numbers.
        char head[96];
        std::snprintf(head, sizeof head, "initialize(%s, 0x%08X, %lld, %lld, ",
                      share_mode == ShareMode::Shared ? "shared" : "exclusive",
                      static_cast<unsigned>(stream_flags), static_cast<long long>(buffer_duration),
                      static_cast<long long>(periodicity));
        std::lock_guard lock(state_->mutex);
        auto [outcome, error] =
            state_->enter(FakeStep::Initialize, head + describe_wave_format(format) + ")");
        if (outcome == Outcome::Refuse) return std::unexpected(error);
        // Only a successful initialize updates the block alignment that get_buffer checks against.
        state_->block_align = format.block_align;
        return {};
    }

    AudioResult<WaveFormat> mix_format() override {
        std::lock_guard lock(state_->mutex);
        auto [outcome, error] = state_->enter(FakeStep::MixFormat, "mix_format");
        if (outcome == Outcome::Refuse) return std::unexpected(error);
        // The format from set_mix_format, or the default stereo float one.
        return state_->mix_format;
    }

    AudioResult<std::unique_ptr<CaptureClient>> capture_service() override {
        std::lock_guard lock(state_->mutex);
        auto [outcome, error] = state_->enter(FakeStep::CaptureService, "capture_service");
        if (outcome == Outcome::Refuse) return std::unexpected(error);
        // Nothing yields a successful but null client, so tests can exercise callers that must
        // cope with an empty result.
        if (outcome == Outcome::Nothing) return std::unique_ptr<CaptureClient>();
        // Each call hands out a new capture client on the same State, so two capture clients read
        // the same queue.
        return std::make_unique<FakeCaptureClient>(state_);
    }

    AudioStatus start() override {
        std::lock_guard lock(state_->mutex);
        auto [outcome, error] = state_->enter(FakeStep::Start, "start");
        if (outcome == Outcome::Refuse) return std::unexpected(error);
        return {};
    }

    AudioStatus stop() override {
        std::lock_guard lock(state_->mutex);
        auto [outcome, error] = state_->enter(FakeStep::Stop, "stop");
        if (outcome == Outcome::Refuse) return std::unexpected(error);
        return {};
    }

private:
    std::shared_ptr<State> state_;
};

class FakeAudioDevice final : public AudioDevice {
public:
    explicit FakeAudioDevice(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~FakeAudioDevice() override { state_->record("release device"); }

    AudioResult<std::unique_ptr<AudioClient>> activate() override {
        std::lock_guard lock(state_->mutex);
        auto [outcome, error] = state_->enter(FakeStep::Activate, "activate");
        if (outcome == Outcome::Refuse) return std::unexpected(error);
        if (outcome == Outcome::Nothing) return std::unique_ptr<AudioClient>();
        return std::make_unique<FakeAudioClient>(state_);
    }

private:
    std::shared_ptr<State> state_;
};

class FakeDeviceEnumerator final : public DeviceEnumerator {
public:
    explicit FakeDeviceEnumerator(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~FakeDeviceEnumerator() override { state_->record("release enumerator"); }

    AudioResult<std::unique_ptr<AudioDevice>> default_audio_endpoint(DataFlow flow,
                                                                     DeviceRole role) override {
        std::lock_guard lock(state_->mutex);
        auto [outcome, error] = state_->enter(
            FakeStep::DefaultEndpoint, std::string("default_audio_endpoint(") + flow_name(flow) +
                                           ", " + role_name(role) + ")");
        if (outcome == Outcome::Refuse) return std::unexpected(error);
        if (outcome == Outcome::Nothing) return std::unique_ptr<AudioDevice>();
        return std::make_unique<FakeAudioDevice>(state_);
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace

// Copies the samples bytewise. For example, 960 floats with 2 channels give 3840 bytes and 480
// frames; an odd sample count is rounded down in frames but kept in the bytes.
FakePacket float_packet(std::span<const float> interleaved, std::uint16_t channels) {
    FakePacket packet;
    packet.bytes.resize(interleaved.size_bytes());
    // Guards memcpy, which must not be given a null pointer even for zero bytes.
    if (!interleaved.empty()) {
        std::memcpy(packet.bytes.data(), interleaved.data(), interleaved.size_bytes());
    }
    packet.frames = static_cast<std::uint32_t>(interleaved.size() / channels);
    return packet;
}

FakePacket byte_packet(std::vector<std::uint8_t> bytes, std::uint32_t frames) {
    FakePacket packet;
    packet.bytes = std::move(bytes);
    packet.frames = frames;
    return packet;
}

FakePacket silent_packet(std::uint32_t frames, std::uint16_t block_align) {
    FakePacket packet;
    // The full byte size for the frames, filled with a nonzero value. A consumer that honours the
    // silent flag must not read these bytes as audio.
    packet.bytes.assign(std::size_t{frames} * block_align, 0x5A);
    packet.frames = frames;
    packet.flags = kBufferFlagSilent;
    return packet;
}

FakeAudioBackend::FakeAudioBackend() : state_(std::make_shared<State>()) {}

void FakeAudioBackend::set_mix_format(const WaveFormat& format) {
    std::lock_guard lock(state_->mutex);
    state_->mix_format = format;
}

// Rules accumulate and are never removed, so a later rule applies only to calls that an earlier
// rule does not match.
void FakeAudioBackend::refuse(FakeStep step, AudioError error, int call) {
    std::lock_guard lock(state_->mutex);
    state_->rules.push_back(Rule{step, call, Outcome::Refuse, std::move(error)});
}

void FakeAudioBackend::yield_nothing(FakeStep step, int call) {
    std::lock_guard lock(state_->mutex);
    state_->rules.push_back(Rule{step, call, Outcome::Nothing, AudioError{}});
}

void FakeAudioBackend::throw_at(FakeStep step, int call) {
    std::lock_guard lock(state_->mutex);
    state_->rules.push_back(Rule{step, call, Outcome::Throw, AudioError{}});
}

void FakeAudioBackend::queue_packet(FakePacket packet) {
    std::lock_guard lock(state_->mutex);
    state_->entries.push_back(Entry{std::move(packet), std::nullopt});
}

// The failure is never popped, so packets queued after it are never reached.
void FakeAudioBackend::queue_failure(FakeStep step, AudioError error) {
    std::lock_guard lock(state_->mutex);
    state_->entries.push_back(Entry{std::nullopt, QueuedFailure{step, std::move(error)}});
}

void FakeAudioBackend::on_release_buffer(std::function<void()> hook) {
    std::lock_guard lock(state_->mutex);
    state_->release_hook = std::move(hook);
}

std::vector<std::string> FakeAudioBackend::calls() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy, so the caller can inspect it while capture keeps logging.
    return state_->calls;
}

int FakeAudioBackend::call_count(FakeStep step) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->counts.find(step);
    // Steps that were never called have no map entry and count 0.
    return found == state_->counts.end() ? 0 : found->second;
}

bool FakeAudioBackend::wait_until_consumed(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The predicate is rechecked on each notify from enter, release_buffer or a reported failure,
    // and once more at timeout. Its result at that point is what gets returned.
    return state_->changed.wait_for(lock, timeout, [this] {
        if (state_->entries.empty()) return true;
        const Entry& front = state_->entries.front();
        // A queued failure counts as consumed once any capture call has returned it, since it is
        // never popped.
        return front.failure && front.failure->reported;
    });
}

AudioStatus FakeAudioBackend::initialize_thread() {
    std::lock_guard lock(state_->mutex);
    // Counted and scriptable like the steps that hand out objects.
    auto [outcome, error] = state_->enter(FakeStep::InitializeThread, "initialize_thread");
    if (outcome == Outcome::Refuse) return std::unexpected(error);
    return {};
}

void FakeAudioBackend::uninitialize_thread() {
    // Logged only; it cannot be scripted to fail.
    state_->record("uninitialize_thread");
}

AudioResult<std::unique_ptr<DeviceEnumerator>> FakeAudioBackend::create_device_enumerator() {
    std::lock_guard lock(state_->mutex);
    auto [outcome, error] = state_->enter(FakeStep::CreateEnumerator, "create_device_enumerator");
    if (outcome == Outcome::Refuse) return std::unexpected(error);
    if (outcome == Outcome::Nothing) return std::unique_ptr<DeviceEnumerator>();
    // The enumerator is the first object in the chain, and every object below it shares the same
    // State.
    return std::make_unique<FakeDeviceEnumerator>(state_);
}

}  // namespace ostrel::platform
