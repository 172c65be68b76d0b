// Opening the endpoint: every error text of a failed step, the two attempts,
// the accepted and refused mix formats, and the order of calls and releases.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio_capture/fir_resampler.hpp"
#include "audio_capture/sample_conversion.hpp"
#include "fake_capture.hpp"

namespace ostrel {
namespace {

using namespace capture_test;
using platform::AudioError;
using platform::FakeAudioBackend;
using platform::FakeStep;

// Each case below turns one of these into the step's error. The expected texts show start_capture
// writing the step's prefix, then the error's description, then its code in parentheses, as in
// "Failed to create device enumerator: Access is denied (0x80070005)".
const AudioError kFailure = AudioError::from_code(platform::kErrorFail);
const AudioError kNotFound = AudioError::from_code(platform::kErrorNotFound);
const AudioError kInvalidated = AudioError::from_code(platform::kErrorDeviceInvalidated);
const AudioError kDenied = AudioError::from_code(platform::kErrorAccessDenied);
const AudioError kUnsupported = AudioError::from_code(platform::kErrorUnsupportedFormat);

// One startup failure. name becomes the test-name suffix through the generator in
// INSTANTIATE_TEST_SUITE_P, and is_mic picks the microphone path or the system (render, console)
// path. script sets up the refusals on the backend before start_capture runs, and expected is the
// exact error text, compared whole rather than by prefix.
struct StepErrorCase {
    std::string name;
    bool is_mic;
    std::function<void(FakeAudioBackend&)> script;
    std::string expected;
};

class StartupErrors : public testing::TestWithParam<StepErrorCase> {};

// Whatever step fails, start_capture must report it as an error, leave capturing cleared and leave
// no joinable thread in the handle.
TEST_P(StartupErrors, AnswerTheStepsText) {
    const StepErrorCase& c = GetParam();
    auto fake = std::make_shared<FakeAudioBackend>();
    c.script(*fake);
    CaptureHandle handle;
    handle.is_mic = c.is_mic;

    auto rate = start_capture(handle, fake);

    // ASSERT stops the test here if a rate came back, so rate.error() below is only read after a
    // failed start. The streamed message dereferences rate only in that unexpected case.
    ASSERT_FALSE(rate) << "started at " << *rate << " Hz";
    EXPECT_EQ(rate.error(), c.expected);
    EXPECT_FALSE(handle.capturing->load());
    EXPECT_FALSE(handle.thread.has_value()) << "the failed thread must be joined";
    // Once the thread is initialised, every exit path ends by undoing that.
    const auto calls = fake->calls();
    // rfind with position 0 is a starts-with test. When thread initialisation itself is refused
    // there is nothing to undo, so initialize_thread is the only recorded call and no
    // uninitialize_thread may follow it.
    if (c.expected.rfind("COM init failed", 0) != 0) {
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "uninitialize_thread");
    } else {
        EXPECT_EQ(calls, std::vector<std::string>{"initialize_thread"});
    }
}

// Passes no count to refuse, so the step is refused on every call. InitializeSystem relies on
// this, because refusing only the first Initialize would let the second attempt succeed.
void refuse_every(FakeAudioBackend& fake, FakeStep step, const AudioError& error) {
    fake.refuse(step, error);
}

// The first attempt is refused, so the second one (with the mix format) runs.
void refuse_first_initialize(FakeAudioBackend& fake) {
    // The call lists in the CaptureDevice tests show that mix_format is only called on the second
    // attempt. So every case that refuses MixFormat or sets an unsupported mix format calls this
    // first; otherwise the first attempt would succeed and the rest of the script would have no
    // effect.
    fake.refuse(FakeStep::Initialize, kUnsupported, 1);
}

// Microphone cases get their own texts only at the endpoint, activation and initialisation steps.
// A denied step maps to kMicrophoneBlockedText, and an invalidated device, or a missing one at the
// endpoint, maps to kNoMicrophoneText. Other codes get prefixes such as "No microphone found" and
// "Failed to open microphone". yield_nothing cases keep the step's usual prefix with the Invalid
// pointer description.
INSTANTIATE_TEST_SUITE_P(
    Steps, StartupErrors,
    testing::Values(
        StepErrorCase{"ComInitSystem", false,
                      [](auto& f) { refuse_every(f, FakeStep::InitializeThread, kFailure); },
                      "COM init failed: Unspecified error (0x80004005)"},
        StepErrorCase{"ComInitMicrophone", true,
                      [](auto& f) { refuse_every(f, FakeStep::InitializeThread, kFailure); },
                      "COM init failed: Unspecified error (0x80004005)"},
        StepErrorCase{"EnumeratorSystem", false,
                      [](auto& f) { refuse_every(f, FakeStep::CreateEnumerator, kFailure); },
                      "Failed to create device enumerator: Unspecified error (0x80004005)"},
        StepErrorCase{"EnumeratorMicrophone", true,
                      [](auto& f) { refuse_every(f, FakeStep::CreateEnumerator, kDenied); },
                      "Failed to create device enumerator: Access is denied (0x80070005)"},
        StepErrorCase{"EnumeratorWithoutObject", false,
                      [](auto& f) { f.yield_nothing(FakeStep::CreateEnumerator); },
                      "Failed to create device enumerator: Invalid pointer (0x80004003)"},
        StepErrorCase{"EndpointSystem", false,
                      [](auto& f) { refuse_every(f, FakeStep::DefaultEndpoint, kNotFound); },
                      "Failed to get default output device: Element not found (0x80070490)"},
        StepErrorCase{"EndpointSystemWithoutObject", false,
                      [](auto& f) { f.yield_nothing(FakeStep::DefaultEndpoint); },
                      "Failed to get default output device: Invalid pointer (0x80004003)"},
        StepErrorCase{"EndpointMicrophoneOther", true,
                      [](auto& f) { refuse_every(f, FakeStep::DefaultEndpoint, kFailure); },
                      "No microphone found: Unspecified error (0x80004005)"},
        StepErrorCase{"EndpointMicrophoneNotFound", true,
                      [](auto& f) { refuse_every(f, FakeStep::DefaultEndpoint, kNotFound); },
                      kNoMicrophoneText},
        StepErrorCase{"EndpointMicrophoneInvalidated", true,
                      [](auto& f) { refuse_every(f, FakeStep::DefaultEndpoint, kInvalidated); },
                      kNoMicrophoneText},
        StepErrorCase{"EndpointMicrophoneDenied", true,
                      [](auto& f) { refuse_every(f, FakeStep::DefaultEndpoint, kDenied); },
                      kMicrophoneBlockedText},
        StepErrorCase{"ActivateSystem", false,
                      [](auto& f) { refuse_every(f, FakeStep::Activate, kFailure); },
                      "Failed to activate audio client: Unspecified error (0x80004005)"},
        StepErrorCase{"ActivateSystemWithoutObject", false,
                      [](auto& f) { f.yield_nothing(FakeStep::Activate); },
                      "Failed to activate audio client: Invalid pointer (0x80004003)"},
        StepErrorCase{"ActivateMicrophoneOther", true,
                      [](auto& f) { refuse_every(f, FakeStep::Activate, kFailure); },
                      "Failed to open microphone: Unspecified error (0x80004005)"},
        StepErrorCase{"ActivateMicrophoneDenied", true,
                      [](auto& f) { refuse_every(f, FakeStep::Activate, kDenied); },
                      kMicrophoneBlockedText},
        StepErrorCase{"ActivateMicrophoneInvalidated", true,
                      [](auto& f) { refuse_every(f, FakeStep::Activate, kInvalidated); },
                      kNoMicrophoneText},
        StepErrorCase{"MixFormatSystem", false,
                      [](auto& f) {
                          refuse_first_initialize(f);
                          refuse_every(f, FakeStep::MixFormat, kFailure);
                      },
                      "Failed to get mix format: Unspecified error (0x80004005)"},
        StepErrorCase{"MixFormatMicrophone", true,
                      [](auto& f) {
                          // Unlike the endpoint, activation and initialisation steps, a denied mix
                          // format on the microphone path keeps the generic prefix and description
                          // instead of kMicrophoneBlockedText.
                          refuse_first_initialize(f);
                          refuse_every(f, FakeStep::MixFormat, kDenied);
                      },
                      "Failed to get mix format: Access is denied (0x80070005)"},
        StepErrorCase{"InitializeSystem", false,
                      [](auto& f) { refuse_every(f, FakeStep::Initialize, kUnsupported); },
                      "Failed to initialize loopback capture: The requested sharing mode or "
                      "format is not supported (0x88890008)"},
        StepErrorCase{"InitializeMicrophoneOther", true,
                      [](auto& f) { refuse_every(f, FakeStep::Initialize, kUnsupported); },
                      "Failed to initialize microphone capture: The requested sharing mode or "
                      "format is not supported (0x88890008)"},
        StepErrorCase{"InitializeMicrophoneInvalidated", true,
                      [](auto& f) { refuse_every(f, FakeStep::Initialize, kInvalidated); },
                      kNoMicrophoneText},
        StepErrorCase{"InitializeMicrophoneDenied", true,
                      [](auto& f) { refuse_every(f, FakeStep::Initialize, kDenied); },
                      kMicrophoneBlockedText},
        StepErrorCase{"CaptureClientSystem", false,
                      [](auto& f) { refuse_every(f, FakeStep::CaptureService, kFailure); },
                      "Failed to get capture client: Unspecified error (0x80004005)"},
        StepErrorCase{"CaptureClientMicrophoneDenied", true,
                      [](auto& f) { refuse_every(f, FakeStep::CaptureService, kDenied); },
                      // Only the endpoint, activation and initialisation steps use the
                      // microphone texts.
                      "Failed to get capture client: Access is denied (0x80070005)"},
        StepErrorCase{"CaptureClientWithoutObject", true,
                      [](auto& f) { f.yield_nothing(FakeStep::CaptureService); },
                      "Failed to get capture client: Invalid pointer (0x80004003)"},
        StepErrorCase{"StartSystem", false,
                      [](auto& f) { refuse_every(f, FakeStep::Start, kFailure); },
                      "Failed to start audio client: Unspecified error (0x80004005)"},
        StepErrorCase{"StartWithoutDescription", true,
                      [](auto& f) {
                          // An error with an empty description is reported as the prefix followed
                          // by the bare code in upper-case hex, with no parentheses.
                          refuse_every(f, FakeStep::Start, AudioError{0x8889000A, ""});
                      },
                      "Failed to start audio client: 0x8889000A"},
        StepErrorCase{"UnsupportedEightBitPcm", false,
                      [](auto& f) {
                          // The refusal text gives the tag in lower-case hex without padding, the
                          // bit width and whether the format counts as float.
                          refuse_first_initialize(f);
                          // basic_wave_format takes the tag, channels, rate and bits, in the same
                          // order the initialize entries in the call lists print them.
                          f.set_mix_format(
                              platform::basic_wave_format(platform::kFormatTagPcm, 2, 48'000, 8));
                      },
                      "Unsupported audio format: tag 0x1, 8 bit, float=false"},
        StepErrorCase{"UnsupportedSixtyFourBitFloat", true,
                      [](auto& f) {
                          // float=true comes from the float sub-format here, since the reported
                          // tag is the extensible 0xfffe.
                          refuse_first_initialize(f);
                          f.set_mix_format(platform::extensible_wave_format(
                              platform::kSubFormatIeeeFloat, 2, 48'000, 64, 0x3));
                      },
                      "Unsupported audio format: tag 0xfffe, 64 bit, float=true"},
        StepErrorCase{"UnsupportedEvenWhenInitializeFails", false,
                      [](auto& f) {
                          // Initialize is refused on both attempts here, yet the expected text is
                          // the format error. So the mix format is checked before the second
                          // initialize, and that refusal is never reached.
                          refuse_every(f, FakeStep::Initialize, kUnsupported);
                          f.set_mix_format(
                              platform::basic_wave_format(platform::kFormatTagPcm, 1, 44'100, 8));
                      },
                      "Unsupported audio format: tag 0x1, 8 bit, float=false"},
        StepErrorCase{"UnsupportedFloatTagWidth", false,
                      [](auto& f) {
                          // A float tag does not make every width acceptable: 16-bit float is
                          // refused, while the 32-bit FloatTagThree case in AcceptedMixFormats
                          // decodes.
                          refuse_first_initialize(f);
                          f.set_mix_format(platform::basic_wave_format(
                              platform::kFormatTagIeeeFloat, 1, 48'000, 16));
                      },
                      "Unsupported audio format: tag 0x3, 16 bit, float=true"}),
    [](const testing::TestParamInfo<StepErrorCase>& case_info) { return case_info.param.name; });

// Start is the last step, so every earlier object exists when it fails. The expected list has no
// stop call and releases in reverse order of acquisition, capture client first and enumerator
// last, followed by uninitialize_thread.
TEST(CaptureDevice, FailedStartReleasesInReverseOrder) {
    auto fake = std::make_shared<FakeAudioBackend>();
    fake->refuse(FakeStep::Start, kFailure);
    CaptureHandle handle;
    ASSERT_FALSE(start_capture(handle, fake));
    // The first system attempt asks for 16 kHz mono 32-bit float with tag 0x3. Its 64000 B/s is
    // 16000 Hz times the 4-byte block align.
    EXPECT_EQ(fake->calls(),
              (std::vector<std::string>{
                  "initialize_thread", "create_device_enumerator",
                  "default_audio_endpoint(render, console)", "activate",
                  "initialize(shared, 0x88020000, 2000000, 0, tag 0x3, 1 ch, 16000 Hz, "
                  "64000 B/s, align 4, 32 bit, cb 0)",
                  "capture_service", "start", "release capture client", "release audio client",
                  "release device", "release enumerator", "uninitialize_thread"}));
}

// The first microphone attempt differs from the system one only in its endpoint (capture,
// communications) and in its flags, 0x88000000 instead of 0x88020000. After the refusal the audio
// client is released and the device is activated again, and the second initialize carries the mix
// format with flags 0x00000000.
TEST(CaptureDevice, MicrophoneSecondAttemptUsesTheMixFormatWithoutFlags) {
    auto fake = std::make_shared<FakeAudioBackend>();
    fake->refuse(FakeStep::Initialize, kUnsupported, 1);
    fake->set_mix_format(
        platform::extensible_wave_format(platform::kSubFormatPcm, 2, 44'100, 16, 0x3));
    // 16 zero bytes at the 4-byte block align of 2-channel 16-bit audio make 4 frames, which
    // matches the get_buffer 4 and release_buffer 4 entries.
    fake->queue_packet(platform::byte_packet(std::vector<std::uint8_t>(16, 0), 4));
    // The true argument selects the microphone, as the capture/communications endpoint in the call
    // list confirms. The returned rate is the mix format's 44100, not the 16 kHz of the refused
    // request.
    auto capture = capture_queued(fake, true);
    ASSERT_TRUE(capture.rate) << capture.rate.error();
    EXPECT_EQ(*capture.rate, 44'100u);
    // A successful run ends with stop before the releases. 176400 B/s is 44100 Hz times 4 bytes
    // per frame.
    EXPECT_EQ(fake->calls(),
              (std::vector<std::string>{
                  "initialize_thread", "create_device_enumerator",
                  "default_audio_endpoint(capture, communications)", "activate",
                  "initialize(shared, 0x88000000, 2000000, 0, tag 0x3, 1 ch, 16000 Hz, "
                  "64000 B/s, align 4, 32 bit, cb 0)",
                  "release audio client", "activate", "mix_format",
                  "initialize(shared, 0x00000000, 2000000, 0, tag 0xfffe, 2 ch, 44100 Hz, "
                  "176400 B/s, align 4, 16 bit, cb 22, valid 16, mask 0x3, sub-format 1)",
                  "capture_service", "start", "get_buffer 4", "release_buffer 4", "stop",
                  "release capture client", "release audio client", "release device",
                  "release enumerator", "uninitialize_thread"}));
}

// The second system attempt keeps only the 0x00020000 bit of the first attempt's 0x88020000, while
// the microphone's second attempt keeps no flags at all.
TEST(CaptureDevice, SystemSecondAttemptKeepsLoopbackOnly) {
    auto fake = std::make_shared<FakeAudioBackend>();
    fake->refuse(FakeStep::Activate, kFailure, 1);  // the first attempt fails at activation
    auto capture = capture_queued(fake);
    ASSERT_TRUE(capture.rate) << capture.rate.error();
    // With no mix format set, the second attempt runs at the backend's default 48 kHz.
    EXPECT_EQ(*capture.rate, 48'000u);
    const auto calls = fake->calls();
    // Guards the indexing up to calls[6] below.
    ASSERT_GE(calls.size(), 7u);
    // A refused activation leaves no audio client, so no release comes between the two activate
    // calls. Indices 0 to 2 hold initialize_thread, create_device_enumerator and
    // default_audio_endpoint.
    EXPECT_EQ(calls[3], "activate");
    EXPECT_EQ(calls[4], "activate");
    EXPECT_EQ(calls[5], "mix_format");
    // Only the start of the initialize entry is compared, as a prefix via rfind at position 0; the
    // rest of the format text is not checked.
    EXPECT_EQ(
        calls[6].rfind("initialize(shared, 0x00020000, 2000000, 0, tag 0xfffe, 2 ch, 48000 Hz", 0),
        0u)
        << calls[6];
}

// The first 16 kHz mono float request is accepted, so samples reach the buffer exactly as read,
// without resampling or clamping. The third packet starts at 1.001 and climbs in steps of 1/256 to
// above 1.6, and it must still compare equal.
TEST(CaptureDevice, SixteenKilohertzStreamPassesSamplesThroughUnchanged) {
    auto fake = std::make_shared<FakeAudioBackend>();
    std::vector<float> expected;
    for (int p = 0; p < 3; ++p) {
        auto packet = ramp_packet(160, static_cast<float>(p) - 0.999f, 0.00390625f);
        // The expected values are copied out of the packet bytes before the packet is moved into
        // the backend.
        const auto* values = reinterpret_cast<const float*>(packet.bytes.data());
        expected.insert(expected.end(), values, values + 160);
        fake->queue_packet(std::move(packet));
    }
    auto capture = capture_queued(fake);
    ASSERT_TRUE(capture.rate) << capture.rate.error();
    EXPECT_EQ(*capture.rate, 16'000u);
    EXPECT_EQ(capture.buffer.samples, expected);
    EXPECT_EQ(capture.buffer.dropped, 0u);
    EXPECT_FALSE(capture.buffer.error.has_value());
}

// Refusing the first request makes the stream use the default mix format. The expected output is
// built independently: each packet is down-mixed and fed, in order, to one FirResampler whose
// state carries from packet to packet. Exact equality therefore shows the capture path does the
// same steps in the same order.
TEST(CaptureDevice, FortyEightKilohertzStereoFloatIsDownmixedAndResampled) {
    auto fake = std::make_shared<FakeAudioBackend>();
    fake->refuse(FakeStep::Initialize, kUnsupported, 1);
    // The default mix format of the fake: 48 kHz stereo float, extensible.
    FirResampler reference(48'000);
    std::vector<float> expected;
    for (int p = 0; p < 3; ++p) {
        std::vector<float> stereo;
        for (int i = 0; i < 480; ++i) {
            // Left and right use different patterns, in [0, 63/64] and [-31/32, 0], so a down-mix
            // that dropped a channel would not match.
            stereo.push_back(static_cast<float>((i * 7 + p * 13) % 64) / 64.0f);  // left
            stereo.push_back(static_cast<float>((i * 3 + p) % 32) / -32.0f);      // right
        }
        const auto mono = downmix_to_mono(stereo, 2);
        const auto out = reference.process(mono);
        // 480 frames at 48 kHz give 160 samples at 16 kHz, one third.
        EXPECT_EQ(out.size(), 160u);
        expected.insert(expected.end(), out.begin(), out.end());
        fake->queue_packet(platform::float_packet(stereo, 2));
    }
    auto capture = capture_queued(fake);
    ASSERT_TRUE(capture.rate) << capture.rate.error();
    EXPECT_EQ(*capture.rate, 48'000u);
    // Three packets of 160 samples each.
    ASSERT_EQ(capture.buffer.samples.size(), 480u);
    EXPECT_EQ(capture.buffer.samples, expected);
}

// One accepted mix format: bytes is the raw content of a single packet, and expected holds the
// mono floats it must decode to.
struct MixFormatCase {
    std::string name;
    platform::WaveFormat mix;
    std::vector<std::uint8_t> bytes;  // one packet
    std::vector<float> expected;
};

class AcceptedMixFormats : public testing::TestWithParam<MixFormatCase> {};

// Every case runs at 16 kHz, so decoded samples reach the buffer without resampling and can be
// compared directly.
TEST_P(AcceptedMixFormats, DecodeTheirSamples) {
    const MixFormatCase& c = GetParam();
    auto fake = std::make_shared<FakeAudioBackend>();
    fake->refuse(FakeStep::Initialize, kUnsupported, 1);
    fake->set_mix_format(c.mix);
    // The frame count comes from the byte count. For example, 9 bytes at the 3-byte align of
    // 24-bit mono give 3 frames, and 8 bytes at the 4-byte align of 16-bit stereo give 2.
    const auto frames = static_cast<std::uint32_t>(c.bytes.size() / c.mix.block_align);
    fake->queue_packet(platform::byte_packet(c.bytes, frames));
    auto capture = capture_queued(fake);
    ASSERT_TRUE(capture.rate) << capture.rate.error();
    EXPECT_EQ(*capture.rate, c.mix.samples_per_sec);
    EXPECT_EQ(capture.buffer.samples, c.expected);
}

// The stereo case expects two values from its two frames, because its channels are down-mixed to
// one sample per frame.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AcceptedMixFormats,
    testing::Values(
        MixFormatCase{"Int24Extensible",
                      platform::extensible_wave_format(platform::kSubFormatPcm, 1, 16'000, 24, 0x4),
                      {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00},
                      {-1.0f, 0.99999988079071044921875f, 0x1p-23f}},
        MixFormatCase{"Int16TagOneStereo",
                      platform::basic_wave_format(platform::kFormatTagPcm, 2, 16'000, 16),
                      {0x00, 0x80, 0x00, 0x40, 0xFF, 0x7F, 0xFF, 0x7F},
                      {-0.25f, 0.999969482421875f}},
        MixFormatCase{"Int32Extensible",
                      platform::extensible_wave_format(platform::kSubFormatPcm, 1, 16'000, 32, 0x4),
                      {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F},
                      {-1.0f, 1.0f}},
        MixFormatCase{"FloatTagThree",
                      platform::basic_wave_format(platform::kFormatTagIeeeFloat, 1, 16'000, 32),
                      {0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0xC0, 0xBF},
                      {0.25f, -1.5f}},
        // A tag that is neither float nor extensible is read as integers of its width.
        MixFormatCase{"OtherTagAsInteger",
                      platform::basic_wave_format(0x0055, 1, 16'000, 16),
                      {0x00, 0xC0},
                      {-0.5f}}),
    [](const testing::TestParamInfo<MixFormatCase>& case_info) { return case_info.param.name; });

// first_attempt decides whether the 16 kHz mono float request is kept or refused. expected_zeros
// is how many zero samples the packet must yield after any down-mix and resampling.
struct SilentCase {
    std::string name;
    bool first_attempt;  // the 16 kHz mono float request is accepted
    platform::FakePacket packet;
    std::size_t expected_zeros;
};

class SilentPackets : public testing::TestWithParam<SilentCase> {};

TEST_P(SilentPackets, BecomeZerosLikeAnyAudio) {
    const SilentCase& c = GetParam();
    auto fake = std::make_shared<FakeAudioBackend>();
    // When the first request is refused, the stream falls back to the default 48 kHz stereo mix
    // format.
    if (!c.first_attempt) fake->refuse(FakeStep::Initialize, kUnsupported, 1);
    fake->queue_packet(c.packet);
    // At 16 kHz, ordinary audio after the silence must still arrive unchanged.
    const std::size_t extra = c.first_attempt ? 4 : 0;
    if (extra > 0) fake->queue_packet(ramp_packet(extra, 0.5f, 0.0f));
    auto capture = capture_queued(fake);
    ASSERT_TRUE(capture.rate) << capture.rate.error();
    ASSERT_EQ(capture.buffer.samples.size(), c.expected_zeros + extra);
    for (std::size_t i = 0; i < c.expected_zeros; ++i) {
        // Comparing the bit pattern demands positive zero: a -0.0f sample would pass a float
        // comparison but fails here.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(capture.buffer.samples[i]), 0u) << "sample " << i;
    }
    for (std::size_t i = c.expected_zeros; i < capture.buffer.samples.size(); ++i) {
        EXPECT_EQ(capture.buffer.samples[i], 0.5f);
    }
}

// A packet with a frame count but a null data pointer. SilentPackets expects as many zeros from it
// as from a flagged silent packet of the same size.
platform::FakePacket without_data(std::uint32_t frames) {
    platform::FakePacket packet;
    packet.frames = frames;
    packet.null_data = true;
    return packet;
}

// Flagged packets and data-less packets are both expected to turn into zeros.
INSTANTIATE_TEST_SUITE_P(
    Packets, SilentPackets,
    testing::Values(SilentCase{"FlaggedMono16k", true, platform::silent_packet(100, 4), 100},
                    SilentCase{"NoDataMono16k", true, without_data(37), 37},
                    // 480 stereo frames: 960 zeros, down-mixed to 480, resampled to 160.
                    SilentCase{"FlaggedStereo48k", false, platform::silent_packet(480, 8), 160}),
    [](const testing::TestParamInfo<SilentCase>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace ostrel
