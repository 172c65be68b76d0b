// Cleaning of recognition text into transcript lines.

#include "stt_engine/transcript_text.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {
namespace {

struct CleaningCase {
    const char* input;
    const char* expected;
};

// Shown in test names: plain characters as they are, the rest as %NN.
void PrintTo(const CleaningCase& c, std::ostream* out) {
    static constexpr std::string_view kPlain = " .,!-()[]";
    *out << "'";
    for (unsigned char byte : std::string_view(c.input)) {
        if (std::isalnum(byte) || kPlain.find(static_cast<char>(byte)) != std::string_view::npos) {
            *out << static_cast<char>(byte);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            *out << "%" << kHex[byte >> 4] << kHex[byte & 0x0f];
        }
    }
    *out << "'";
}

class CleanTranscript : public ::testing::TestWithParam<CleaningCase> {};

TEST_P(CleanTranscript, Cleans) {
    EXPECT_EQ(clean_transcript(GetParam().input), GetParam().expected)
        << "input: '" << GetParam().input << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Brackets, CleanTranscript,
    ::testing::Values(CleaningCase{"[Music] Hello (laughs) world", "Hello world"},
                      CleaningCase{"[a) b", "b"},  // either closer ends either opener
                      CleaningCase{"(a] b", "b"},
                      CleaningCase{"a) b", "a) b"},  // a closer with nothing open stays
                      CleaningCase{"a] b ]", "a] b ]"}, CleaningCase{"(unfinished remark", ""},
                      CleaningCase{"Keep (this [nested] part) going", "Keep going"},
                      CleaningCase{"one ((two) three) four", "one four"},
                      CleaningCase{"[BLANK_AUDIO]", ""}, CleaningCase{"x (y) ) z", "x ) z"}));

INSTANTIATE_TEST_SUITE_P(
    WhiteSpace, CleanTranscript,
    ::testing::Values(CleaningCase{"  Hello \t\n  world  ", "Hello world"},
                      // No-break space, ideographic space, line separator, NEL.
                      CleaningCase{"a\u00a0b\u3000c\u2028d\u0085e", "a b c d e"},
                      CleaningCase{"\u2003Hello\u2009world\u205f", "Hello world"},
                      // A zero-width space is not white space.
                      CleaningCase{"a\u200bb c", "a\u200bb c"}, CleaningCase{"\u200b", "\u200b"},
                      CleaningCase{"   ", ""}, CleaningCase{"", ""}));

INSTANTIATE_TEST_SUITE_P(LeadingDashes, CleanTranscript,
                         ::testing::Values(CleaningCase{"- Hello", "Hello"},
                                           CleaningCase{"--Hello", "Hello"},
                                           CleaningCase{"- - -Hello - there", "Hello - there"},
                                           CleaningCase{"Hello - world -", "Hello - world -"},
                                           CleaningCase{"- Thank you.", ""},
                                           CleaningCase{"---", ""}, CleaningCase{"- [noise] -", ""},
                                           // Only the hyphen-minus is a dash here.
                                           CleaningCase{"\u2014 Hello", "\u2014 Hello"}));

INSTANTIATE_TEST_SUITE_P(
    FillerPhrases, CleanTranscript,
    ::testing::Values(
        CleaningCase{"Thank you.", ""}, CleaningCase{"THANKS FOR WATCHING!", ""},
        CleaningCase{".", ""}, CleaningCase{"You", ""}, CleaningCase{"Bye.", ""},
        CleaningCase{"bye!", ""}, CleaningCase{"Thanks.", ""}, CleaningCase{"thank you", ""},
        CleaningCase{"Thank you so much.", ""}, CleaningCase{"Thanks for watching", ""},
        CleaningCase{"Thanks for watching.", ""}, CleaningCase{"Thank you for watching.", ""},
        CleaningCase{"Thank you for watching!", ""},
        CleaningCase{"[Music] Thank   you. (applause)", ""},
        // Near misses stay as they are.
        CleaningCase{"Thank you!", "Thank you!"}, CleaningCase{"You.", "You."},
        CleaningCase{"Thanks", "Thanks"}, CleaningCase{"Bye", "Bye"},
        CleaningCase{"Thank you. Thank you.", "Thank you. Thank you."},
        // Full Unicode lower-casing: the Kelvin sign lower-cases to
        // "k", but a dotted capital I lower-cases to "i" plus a dot.
        CleaningCase{"THAN\u212a YOU.", ""},
        CleaningCase{"THANK YOU FOR WATCH\u0130NG!", "THANK YOU FOR WATCH\u0130NG!"}));

TEST(JoinSegments, TrimsEachSegmentAndJoinsWithOneBlank) {
    EXPECT_EQ(join_segments({" Hello ", "world"}), "Hello world");
    EXPECT_EQ(join_segments({" Hello", " \t ", "", "world "}), "Hello world");
    EXPECT_EQ(join_segments({"\u3000", " "}), "");
    EXPECT_EQ(join_segments({}), "");
    // Inner white space is left for the cleaning.
    EXPECT_EQ(join_segments({" a  b "}), "a  b");
}

TEST(JoinSegments, ReplacesIllFormedBytes) {
    // A cut multi-byte sequence, an overlong form, a surrogate.
    EXPECT_EQ(join_segments({"caf\xc3", "\xf0\x9f\x98"}), "caf\uFFFD \uFFFD");
    EXPECT_EQ(join_segments({"a\xc0\x80z"}), "a\uFFFD\uFFFDz");
    EXPECT_EQ(join_segments({"\xed\xa0\x80"}), "\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(join_segments({"caf\u00e9 \u20ac"}), "caf\u00e9 \u20ac");
}

}  // namespace
}  // namespace ostrel
