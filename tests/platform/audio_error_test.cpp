/*
 * Tests AudioError::text(), which gives the description followed by the code as eight upper-case
 * hex digits in parentheses, or the code alone when the description is empty, and from_code, which
 * supplies a known description for a code.
 */
#include "platform/audio/audio_error.hpp"

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

TEST(AudioError, TextIsDescriptionThenCodeInUpperCaseHex) {
    EXPECT_EQ((AudioError{0x8889000A, "The audio engine is busy"}).text(),
              "The audio engine is busy (0x8889000A)");
    // Small codes are padded to eight digits.
    EXPECT_EQ((AudioError{0x00000001, "Low code"}).text(), "Low code (0x00000001)");
}

TEST(AudioError, TextWithoutDescriptionIsTheCodeAlone) {
    EXPECT_EQ((AudioError{0x8889000A, ""}).text(), "0x8889000A");
    // from_code gave no description for this code, so the hex code alone is shown.
    EXPECT_EQ(AudioError::from_code(0x12345678).text(), "0x12345678");
}

TEST(AudioError, FromCodeUsesTheStandardDescription) {
    EXPECT_EQ(AudioError::from_code(kErrorPointer).text(), "Invalid pointer (0x80004003)");
    EXPECT_EQ(AudioError::from_code(kErrorDeviceInvalidated).code, kErrorDeviceInvalidated);
}

}  // namespace
}  // namespace ostrel::platform
