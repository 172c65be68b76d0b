/*
 * Checks that microphone_error_text picks user text from an AudioError's code. The AccessDenied
 * case gives the blocked-access message, and NotFound and DeviceInvalidated give the no-microphone
 * message whatever their description. Any other code gives the prefix, the description and the
 * code in hex in parentheses. When the description is empty, it and its colon are dropped.
 */
#include "audio_capture/microphone_errors.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_capture.hpp"

namespace ostrel {
namespace {

using namespace capture_test;
using platform::AudioError;

struct MicrophoneTextCase {
    std::string name;
    AudioError error;
    std::string expected;
};

class MicrophoneErrorText : public testing::TestWithParam<MicrophoneTextCase> {};

TEST_P(MicrophoneErrorText, DependsOnTheCode) {
    // The prefix passed here shows up only for codes without a message of their own.
    EXPECT_EQ(microphone_error_text(GetParam().error, "Failed to open microphone"),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, MicrophoneErrorText,
    testing::Values(
        MicrophoneTextCase{"AccessDenied", AudioError{0x80070005, "whatever"},
                           kMicrophoneBlockedText},
        MicrophoneTextCase{"NotFound", AudioError{0x80070490, "whatever"}, kNoMicrophoneText},
        MicrophoneTextCase{"DeviceInvalidated", AudioError{0x88890004, ""}, kNoMicrophoneText},
        MicrophoneTextCase{"Other", AudioError{0x88890008, "Format refused"},
                           "Failed to open microphone: Format refused (0x88890008)"},
        MicrophoneTextCase{"OtherWithoutDescription", AudioError{0x80004005, ""},
                           "Failed to open microphone: 0x80004005"}),
    [](const testing::TestParamInfo<MicrophoneTextCase>& case_info) {
        return case_info.param.name;
    });

}  // namespace
}  // namespace ostrel
