#include "audio_pipeline/echo_filter.hpp"

#include <gtest/gtest.h>

using ostrel::RecentSystemLine;
using Words = std::vector<std::string>;

TEST(EchoFilter, WordsAreRunsOfLettersAndDigitsLowerCased) {
    struct Case {
        const char* line;
        Words words;
    };
    const Case cases[] = {
        {"", {}},
        {"...  !?", {}},
        {"Hello, World!", {"hello", "world"}},
        {"It's 42nd-street", {"it", "s", "42nd", "street"}},
        {"\u00DCBER Stra\u00DFe", {"\u00FCber", "stra\u00DFe"}},
        // Full lower-casing: a capital sigma at the end of a word becomes final sigma.
        {"\u039F\u0394\u039F\u03A3", {"\u03BF\u03B4\u03BF\u03C2"}},
        // Other scripts and numbers: CJK ideographs, superscript two, Roman numeral.
        {"\u4F60\u597D \u00B2 \u2167", {"\u4F60\u597D", "\u00B2", "\u2177"}},
        // A zero-width space is not a letter: it separates words.
        {"one\u200Btwo", {"one", "two"}},
        {"tab\tand\u00A0no-break", {"tab", "and", "no", "break"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ostrel::split_words(c.line), c.words) << c.line;
}

TEST(EchoFilter, MicrophoneLinesThatRepeatASystemLineAreEchoes) {
    struct Case {
        const char* mic;
        std::vector<const char*> system;
        bool echo;
    };
    const Case cases[] = {
        {"Okay.", {"okay"}, true},
        {"okay", {"Okay, so"}, false},  // one or two words must match word for word
        {"Thank you", {"thank you!"}, true},
        {"thank you", {"you thank"}, false},
        {"thank you", {"thank you all"}, false},
        // Three words or more: a share of at least 0.6 found in one system line.
        {"quick brown dog", {"The quick brown fox jumps"}, true},           // 2 / 3
        {"quick red dog", {"The quick brown fox jumps"}, false},            // 1 / 3
        {"quick brown red dog fish", {"quick brown fox jumps red"}, true},  // 3 / 5 = 0.6
        {"quick brown green dog fish", {"quick brown fox"}, false},         // 2 / 5
        // Repeated words count each time.
        {"go go go now please", {"go home"}, true},  // 3 / 5
        // The words must come from one system line.
        {"quick brown dog", {"quick", "brown"}, false},
        {"quick brown dog", {"nothing alike", "quick brown"}, true},
        {"...", {"..."}, false},
        {"hello", {}, false},
    };
    for (const auto& c : cases) {
        std::deque<RecentSystemLine> memory;
        for (const char* line : c.system) memory.push_back(RecentSystemLine{{}, line});
        EXPECT_EQ(ostrel::is_echo(c.mic, memory), c.echo) << c.mic;
    }
}
