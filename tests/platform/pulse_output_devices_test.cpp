// The output-device layer against the PulseAudio daemon of the test services
// (default sink ostrel_test_sink). Sinks that a test plays into are its own
// temporary null sinks, so that other tests recording the default sink hear
// nothing of them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audio/output_devices.hpp"
#include "support/patience.hpp"

using namespace std::chrono_literals;
using ostrel::platform::OutputDevice;

namespace {

// Runs a shell command; its standard output, or nothing when it failed.
std::optional<std::string> run(const std::string& command) {
    // popen with "r" captures only the child's standard output; its standard error still goes to
    // the test's own.
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    // pclose gives the command's exit status, so any nonzero exit discards the whole output;
    // callers such as ASSERT_TRUE(run(...)) therefore check that the command succeeded.
    if (::pclose(pipe) != 0) return std::nullopt;
    return output;
}

// The value of a "Field: value" line in the block of `pactl list sinks` for the sink.
std::string sink_field(const std::string& sink, const std::string& field) {
    // LC_ALL=C keeps pactl's field labels untranslated, so the "Name:" and field searches below
    // match whatever the daemon's locale is.
    auto listing = run("LC_ALL=C pactl list sinks");
    if (!listing) return {};
    // The leading tab and trailing newline make the match exact, so a sink whose name is a prefix
    // of another's is not taken for it.
    auto block = listing->find("\tName: " + sink + "\n");
    if (block == std::string::npos) return {};
    // Searching from the Name line finds the first such field after it.
    auto at = listing->find("\t" + field + ": ", block);
    if (at == std::string::npos) return {};
    // Skips the tab, the field name, the colon and the space: for "Description" (11 characters)
    // that moves 14 characters past the tab's position.
    at += field.size() + 3;
    // If no newline follows, find gives npos, and npos - at makes substr take the rest of the
    // listing.
    return listing->substr(at, listing->find('\n', at) - at);
}

// A null sink of this test alone, unloaded at the end.
class TemporarySink {
public:
    explicit TemporarySink(const std::string& tag)
        : name_("ostrel_output_devices_" + tag + "_" + std::to_string(::getpid())) {
        auto index =
            run("pactl load-module module-null-sink sink_name=" + name_ + " rate=48000 channels=2");
        // stoi reads the leading digits and ignores the trailing newline; when the command fails
        // module_ stays -1 and loaded() is false.
        if (index) module_ = std::stoi(*index);
    }
    ~TemporarySink() { unload(); }
    bool loaded() const { return module_ >= 0; }
    const std::string& name() const { return name_; }
    void unload() {
        // -1 marks nothing to unload, so an explicit unload() followed by the destructor unloads
        // only once.
        if (module_ < 0) return;
        (void)run("pactl unload-module " + std::to_string(module_));
        module_ = -1;
    }

private:
    std::string name_;
    int module_ = -1;
};

// What a stream's callbacks saw.
struct Seen {
    // Guards every plain field below; the two atomics are read and written without it.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t samples = 0;
    std::size_t blocks = 0;
    std::size_t odd_blocks = 0;  // not a whole number of frames
    float peak = 0;
    std::vector<std::string> errors;
    std::atomic<bool> after_drop{false};
    std::atomic<bool> dropped{false};

    // The callback keeps a pointer to this Seen, so the Seen must outlive the stream; the tests
    // declare it before the stream, which is therefore destroyed first.
    ostrel::platform::InputDataCallback data(std::uint16_t channels) {
        return [this, channels](std::span<const float> block) {
            // Checked before taking the lock: once dropped is set, any further block marks
            // after_drop.
            if (dropped.load()) after_drop.store(true);
            std::lock_guard lock(mutex);
            ++blocks;
            samples += block.size();
            if (block.size() % channels != 0) ++odd_blocks;
            // peak keeps the largest absolute sample seen so far, so silence leaves it at 0.
            for (float s : block) peak = std::max(peak, std::fabs(s));
            changed.notify_all();
        };
    }
    ostrel::platform::StreamErrorCallback error() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            errors.push_back(text);
            changed.notify_all();
        };
    }
    // wait_for evaluates done under the lock on each notification and returns false only when the
    // timeout passes with done still unmet.
    template <typename Done>
    bool wait(Done done, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return done(*this); });
    }
};

class PulseOutputDevices : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("OSTREL_TEST_PULSE") == nullptr) {
            // A skip in SetUp leaves host_ null, but the test body does not run.
            GTEST_SKIP() << "needs the PulseAudio daemon of scripts/test.sh (OSTREL_TEST_PULSE)";
        }
        host_ = ostrel::platform::make_pulse_output_host();
    }

    // Enumerates afresh on each call; nullopt means an enumeration error or no device with that
    // id.
    std::optional<OutputDevice> find(const std::string& id) {
        auto devices = host_->output_devices();
        if (!devices) return std::nullopt;
        for (auto& device : *devices) {
            if (device.id == id) return device;
        }
        return std::nullopt;
    }

    std::unique_ptr<ostrel::platform::OutputDeviceHost> host_;
};

TEST_F(PulseOutputDevices, SinksAreTheOutputDevicesWithTheirDisplayNames) {
    auto devices = host_->output_devices();
    ASSERT_TRUE(devices.has_value()) << devices.error();
    auto sink = find("ostrel_test_sink");
    ASSERT_TRUE(sink.has_value());
    const std::string description = sink_field("ostrel_test_sink", "Description");
    ASSERT_FALSE(description.empty());
    EXPECT_EQ(sink->name, description);
    // The stream records a sink through its monitor source, the sink name plus ".monitor".
    EXPECT_EQ(sink->loopback_source, "ostrel_test_sink.monitor");
    auto name = host_->device_name(*sink);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, description);
}

TEST_F(PulseOutputDevices, TheDefaultSinkIsTheDefaultDeviceWithItsConfiguration) {
    auto device = host_->default_output_device();
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->id, "ostrel_test_sink");

    auto config = host_->default_output_config(*device);
    ASSERT_TRUE(config.has_value()) << config.error();
    // "s16le 2ch 44100Hz"
    const std::string spec = sink_field("ostrel_test_sink", "Sample Specification");
    // Rebuilds pactl's sample specification from the config: with the format "s16le", 2 channels
    // and 44100 Hz this gives "s16le 2ch 44100Hz".
    EXPECT_EQ(spec, config->sample_format + " " + std::to_string(config->channels) + "ch " +
                        std::to_string(config->sample_rate) + "Hz");
}

TEST_F(PulseOutputDevices, ConfigOfAVanishedDeviceIsAnError) {
    auto config = host_->default_output_config(OutputDevice{"ostrel_no_such_sink", "x", "y"});
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), "No such entity");
}

TEST_F(PulseOutputDevices, NoServerMeansNoDeviceAndAnEnumerationError) {
    // A socket path that does not exist, so every request fails to connect.
    auto host = ostrel::platform::make_pulse_output_host("unix:/nonexistent/ostrel/native");
    EXPECT_FALSE(host->default_output_device().has_value());
    auto devices = host->output_devices();
    ASSERT_FALSE(devices.has_value());
    EXPECT_EQ(devices.error(), "Connection refused");
}

TEST_F(PulseOutputDevices, TheStreamRecordsWhatTheSinkPlays) {
    TemporarySink sink("plays");
    ASSERT_TRUE(sink.loaded());
    auto device = find(sink.name());
    ASSERT_TRUE(device.has_value());
    auto config = host_->default_output_config(*device);
    ASSERT_TRUE(config.has_value());
    ASSERT_EQ(config->channels, 2);
    ASSERT_EQ(config->sample_rate, 48000u);

    Seen seen;
    auto stream = host_->build_input_stream(*device, {config->channels, config->sample_rate},
                                            seen.data(2), seen.error());
    ASSERT_TRUE(stream.has_value()) << stream.error();
    ASSERT_TRUE((*stream)->play().has_value());
    // A null sink renders silence while nothing plays.
    ASSERT_TRUE(seen.wait([](Seen& s) { return s.samples >= 4800; }, 10s));
    {
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.peak, 0.0f);
    }

    const auto tone = std::filesystem::temp_directory_path() /
                      ("ostrel-tone-" + std::to_string(::getpid()) + ".wav");
    // A 0.5-second 440 Hz sine at volume 0.5 peaks near 0.5, clearly above the 0.3 threshold and
    // clearly distinguishable from the silence checked before it.
    ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 " + tone.string() + " synth 0.5 sine 440 vol 0.5"));
    ASSERT_TRUE(run("paplay --device=" + sink.name() + " " + tone.string()));
    std::filesystem::remove(tone);
    EXPECT_TRUE(seen.wait([](Seen& s) { return s.peak > 0.3f; }, 10s));
    {
        std::lock_guard lock(seen.mutex);
        EXPECT_GT(seen.peak, 0.3f);
        // Every block must hold whole stereo frames.
        EXPECT_EQ(seen.odd_blocks, 0u);
        EXPECT_TRUE(seen.errors.empty());
    }

    // Set before the stream is destroyed, so any callback that runs afterwards sets after_drop.
    seen.dropped.store(true);
    // stream holds a unique_ptr, so this reset destroys the stream itself.
    stream->reset();
    std::this_thread::sleep_for(ostrel::testing::patient(100ms));
    EXPECT_FALSE(seen.after_drop.load()) << "a callback ran after the stream was dropped";
}

TEST_F(PulseOutputDevices, AStreamWhoseDeviceGoesAwayReportsAnError) {
    TemporarySink sink("vanishes");
    ASSERT_TRUE(sink.loaded());
    auto device = find(sink.name());
    ASSERT_TRUE(device.has_value());
    Seen seen;
    auto stream = host_->build_input_stream(*device, {2, 48000}, seen.data(2), seen.error());
    ASSERT_TRUE(stream.has_value()) << stream.error();
    ASSERT_TRUE((*stream)->play().has_value());
    // The first block shows the stream is running before its sink is taken away.
    ASSERT_TRUE(seen.wait([](Seen& s) { return s.blocks > 0; }, 10s));

    // Unloading the module removes the sink and its monitor source from under the running stream.
    sink.unload();
    ASSERT_TRUE(seen.wait([](Seen& s) { return !s.errors.empty(); }, 10s));
    // A second report would arrive by now.
    std::this_thread::sleep_for(ostrel::testing::patient(100ms));
    std::lock_guard lock(seen.mutex);
    // Exactly one error report is expected, not one per later failure.
    EXPECT_EQ(seen.errors.size(), 1u);
    EXPECT_EQ(seen.errors.front(), "Entity killed");
}

TEST_F(PulseOutputDevices, BuildingOnAMissingSourceFails) {
    Seen seen;
    auto stream = host_->build_input_stream(OutputDevice{"gone", "Gone", "ostrel_no_such_source"},
                                            {2, 48000}, seen.data(2), seen.error());
    // The failure comes back only through the return value; the error callback must stay silent.
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error(), "No such entity");
    std::lock_guard lock(seen.mutex);
    EXPECT_TRUE(seen.errors.empty());
}

}  // namespace
