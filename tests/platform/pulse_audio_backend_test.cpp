// The PulseAudio backend of the audio endpoint layer against a private daemon:
// mix formats of sinks in different sample specs, streams in the mix format
// without conversion, and the refusals of the client.

#include "platform/audio/pulse_audio_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/patience.hpp"
#include "support/pulse_daemon.hpp"

namespace ostrel::platform {
namespace {

using test::PulseDaemon;

// One null sink loaded into the daemon, with the mix format its render endpoint is expected to
// report.
struct SinkCase {
    std::string name;
    std::string sink;  // sink name; the module arguments follow it
    // The sample spec passed to module-null-sink as its arguments.
    std::string spec;
    WaveFormat mix;
};

// The stream objects of one capture, in creation order.
struct Opened {
    // Members are destroyed in reverse order, so the client goes before the device and the device
    // before the enumerator.
    std::unique_ptr<DeviceEnumerator> enumerator;
    std::unique_ptr<AudioDevice> device;
    std::unique_ptr<AudioClient> client;
};

class PulseBackend : public ::testing::Test {
protected:
    void SetUp() override {
        // Missing tools, or a daemon that will not start, go through OSTREL_PULSE_SKIP_OR_FAIL
        // before anything is opened.
        if (!test::have_program("sox") || !test::have_program("paplay")) {
            OSTREL_PULSE_SKIP_OR_FAIL("sox or paplay is missing");
        }
        std::vector<std::string> modules;
        for (const auto& sink : sinks()) {
            // One null sink module for each case, so every sink exists before any test opens it.
            modules.push_back("module-null-sink sink_name=" + sink.sink + " " + sink.spec);
        }
        auto started = PulseDaemon::start(modules);
        if (!started) OSTREL_PULSE_SKIP_OR_FAIL("cannot start PulseAudio: " + started.error());
        daemon_ = std::move(*started);
        backend_ = make_pulse_audio_backend(daemon_->server());
    }

    // A function-local static shares one table between SetUp and the tests and builds it on first
    // use.
    static const std::vector<SinkCase>& sinks() {
        static const std::vector<SinkCase> cases = {
            {"Float32Stereo", "f32", "format=float32le rate=48000 channels=2",
             extensible_wave_format(kSubFormatIeeeFloat, 2, 48'000, 32, 0x3)},
            {"Int16Stereo", "s16", "format=s16le rate=44100 channels=2",
             extensible_wave_format(kSubFormatPcm, 2, 44'100, 16, 0x3)},
            {"Int24Mono", "s24", "format=s24le rate=96000 channels=1",
             extensible_wave_format(kSubFormatPcm, 1, 96'000, 24, 0x4)},
            {"Int24In32Stereo", "s2432", "format=s24-32le rate=48000 channels=2",
             extensible_wave_format(kSubFormatPcm, 2, 48'000, 32, 0x3)},
            {"UnsignedEightMono", "u8", "format=u8 rate=8000 channels=1",
             extensible_wave_format(kSubFormatPcm, 1, 8'000, 8, 0x4)},
        };
        return cases;
    }

    // Makes the sink the default sink and its monitor the default source, then goes from
    // enumerator to default endpoint to activation. On a failure it returns the objects opened so
    // far, so callers must check client.
    Opened open(const std::string& sink, DataFlow flow) {
        Opened opened;
        EXPECT_EQ(daemon_->run({"pactl", "set-default-sink", sink}), 0);
        EXPECT_EQ(daemon_->run({"pactl", "set-default-source", sink + ".monitor"}), 0);
        auto enumerator = backend_->create_device_enumerator();
        EXPECT_TRUE(enumerator) << enumerator.error().text();
        if (!enumerator) return opened;
        opened.enumerator = std::move(*enumerator);
        auto device = opened.enumerator->default_audio_endpoint(flow, DeviceRole::Console);
        EXPECT_TRUE(device) << device.error().text();
        if (!device) return opened;
        opened.device = std::move(*device);
        auto client = opened.device->activate();
        EXPECT_TRUE(client) << client.error().text();
        if (client) opened.client = std::move(*client);
        return opened;
    }

    std::unique_ptr<PulseDaemon> daemon_;
    std::shared_ptr<AudioBackend> backend_;
};

TEST_F(PulseBackend, MixFormatsFollowTheSinkAndStreamWithoutConversion) {
    for (const auto& sink : sinks()) {
        SCOPED_TRACE(sink.name);
        Opened opened = open(sink.sink, DataFlow::Render);
        ASSERT_TRUE(opened.client);
        auto mix = opened.client->mix_format();
        ASSERT_TRUE(mix) << mix.error().text();
        EXPECT_EQ(*mix, sink.mix) << describe_wave_format(*mix);

        // The mix format itself, without the conversion flag.
        auto initialized =
            opened.client->initialize(ShareMode::Shared, kStreamFlagLoopback, 2'000'000, 0, *mix);
        ASSERT_TRUE(initialized) << initialized.error().text();
        auto capture = opened.client->capture_service();
        ASSERT_TRUE(capture) << capture.error().text();
        ASSERT_TRUE(opened.client->start());

        const auto tone = daemon_->folder() / "tone.wav";
        // A 3-second, two-channel, 500 Hz sine at 44100 Hz is played into the sink under test
        // whatever that sink's own spec is.
        ASSERT_EQ(test::run_program({"sox", "-n", "-r", "44100", "-c", "2", tone.string(), "synth",
                                     "3", "sine", "500", "vol", "0.5"}),
                  0);
        auto player = daemon_->start_background({"paplay", "--device=" + sink.sink, tone.string()});
        ASSERT_TRUE(player) << player.error();

        // Wait for a packet with sound in it.
        bool heard = false;
        const auto deadline =
            std::chrono::steady_clock::now() + testing::patient(std::chrono::seconds(5));
        while (!heard && std::chrono::steady_clock::now() < deadline) {
            // Each round sleeps 20 ms, then drains every packet that is queued.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (;;) {
                auto frames = (*capture)->next_packet_size();
                ASSERT_TRUE(frames) << frames.error().text();
                // A packet size of zero means nothing more is queued for now.
                if (*frames == 0) break;
                auto packet = (*capture)->get_buffer();
                ASSERT_TRUE(packet) << packet.error().text();
                ASSERT_EQ(packet->frames, *frames);
                // Null data or the silent flag means the packet has no samples to inspect.
                if (packet->data != nullptr && (packet->flags & kBufferFlagSilent) == 0) {
                    // For example, 480 frames with a block_align of 8 are 3840 bytes.
                    const std::size_t bytes = std::size_t{packet->frames} * mix->block_align;
                    // Unsigned 8-bit silence is 0x80; any other byte means sound.
                    const std::uint8_t quiet = mix->bits_per_sample == 8 ? 0x80 : 0x00;
                    for (std::size_t i = 0; i < bytes && !heard; ++i) {
                        heard = packet->data[i] != quiet;
                    }
                }
                // Each packet is released before the next is asked for, whether or not it held
                // sound.
                ASSERT_TRUE((*capture)->release_buffer(packet->frames));
            }
        }
        EXPECT_TRUE(heard) << "no sound reached the stream";
        EXPECT_TRUE(opened.client->stop());
    }
}

// Checks the client's refusals in order: calls before initialize, bad arguments to initialize, one
// successful initialize followed by repeats, and finally a capture endpoint.
TEST_F(PulseBackend, RefusesWhatItCannotDo) {
    Opened render = open("f32", DataFlow::Render);
    ASSERT_TRUE(render.client);
    // A 16000 Hz mono float format, which differs from the f32 sink's mix format.
    const WaveFormat request = basic_wave_format(kFormatTagIeeeFloat, 1, 16'000, 32);
    // Maps a status to 0 on success or to its error code, so successes and failures compare alike.
    auto code = [](const AudioStatus& status) { return status ? 0u : status.error().code; };

    // Before initialize, both the capture service and start are refused.
    EXPECT_EQ(render.client->capture_service().error().code, kErrorNotInitialized);
    EXPECT_EQ(code(render.client->start()), kErrorNotInitialized);
    // Another format than the mix format needs the conversion flag.
    EXPECT_EQ(
        code(render.client->initialize(ShareMode::Shared, kStreamFlagLoopback, 0, 0, request)),
        kErrorUnsupportedFormat);
    EXPECT_EQ(
        code(render.client->initialize(
            ShareMode::Exclusive, kStreamFlagLoopback | kStreamFlagAutoConvertPcm, 0, 0, request)),
        kErrorExclusiveModeNotAllowed);
    // A render endpoint is only captured as a loopback.
    EXPECT_EQ(code(render.client->initialize(ShareMode::Shared, kStreamFlagAutoConvertPcm, 0, 0,
                                             request)),
              kErrorWrongEndpointType);
    // Even with both flags, a 64-bit float format is refused.
    EXPECT_EQ(code(render.client->initialize(
                  ShareMode::Shared, kStreamFlagLoopback | kStreamFlagAutoConvertPcm, 0, 0,
                  extensible_wave_format(kSubFormatIeeeFloat, 2, 48'000, 64, 0x3))),
              kErrorUnsupportedFormat);

    const std::uint32_t flags = kStreamFlagLoopback | kStreamFlagAutoConvertPcm;
    ASSERT_EQ(code(render.client->initialize(ShareMode::Shared, flags, 0, 0, request)), 0u);
    // A second initialize on the same client is refused.
    EXPECT_EQ(code(render.client->initialize(ShareMode::Shared, flags, 0, 0, request)),
              kErrorAlreadyInitialized);
    ASSERT_EQ(code(render.client->start()), 0u);
    // Starting again without a stop in between is refused.
    EXPECT_EQ(code(render.client->start()), kErrorNotStopped);
    EXPECT_EQ(code(render.client->stop()), 0u);

    Opened capture = open("f32", DataFlow::Capture);
    ASSERT_TRUE(capture.client);
    // The capture endpoint of the same sink cannot be opened as a loopback.
    EXPECT_EQ(code(capture.client->initialize(ShareMode::Shared, flags, 0, 0, request)),
              kErrorWrongEndpointType);
}

}  // namespace
}  // namespace ostrel::platform
