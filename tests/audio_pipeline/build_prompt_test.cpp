#include "audio_pipeline/build_prompt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeat(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

}  // namespace

TEST(BuildPrompt, JoinsVocabAndTheTailOfThePreviousLine) {
    // 250 characters: 50 x "abcd "; the last 200 start at a word boundary.
    const std::string words = repeat("abcd ", 50);
    // 250 characters whose last 200 start inside a word: "xyz" + 49 x "abcd " + "ab".
    const std::string cut_word = "xyz" + repeat("abcd ", 49) + "ab";
    ASSERT_EQ(cut_word.size(), 250u);
    // Leading white space after the first blank is removed (tab, no-break space).
    const std::string spaced = repeat("q", 60) + "x \t\u00A0" + repeat("z", 187);
    // Multi-byte characters count as one each: 201 x "é" keeps 200 with no blank.
    const std::string accents = repeat("\u00E9", 201);

    struct Case {
        std::string vocab;
        std::string previous;
        std::string prompt;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Kubernetes, Terraform", "", "Kubernetes, Terraform"},
        {"", "Tell me about yourself.", "Tell me about yourself."},
        {"Acme", "Tell me about yourself.", "Acme Tell me about yourself."},
        // The last 200 characters start with a whole word; the part after the
        // first blank drops it anyway.
        {"", words, words.substr(55)},
        // They start inside a word ("cd abcd ..."): the rest of it is dropped.
        {"", cut_word, cut_word.substr(53)},
        {"Acme", cut_word, "Acme " + cut_word.substr(53)},
        {"", repeat("x", 200), repeat("x", 200)},
        // Cut with no blank in the tail: the tail as it is.
        {"", repeat("x", 201), repeat("x", 200)},
        {"v", spaced, "v " + repeat("z", 187)},
        {"", accents, repeat("\u00E9", 200)},
        // A line of at most 200 characters is used whole, blanks and all.
        {"", "  leading blanks stay", "  leading blanks stay"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ostrel::build_prompt(c.vocab, c.previous), c.prompt)
            << c.vocab << " | " << c.previous;
    }
}

TEST(BuildPrompt, FirstCharactersCountsCodePoints) {
    EXPECT_EQ(ostrel::first_characters("", 300), "");
    EXPECT_EQ(ostrel::first_characters("abc", 2), "ab");
    EXPECT_EQ(ostrel::first_characters("\u00E9\u4E2D\U0001F600x", 3), "\u00E9\u4E2D\U0001F600");
    EXPECT_EQ(ostrel::first_characters(repeat("\u00E9", 350), 300), repeat("\u00E9", 300));
    EXPECT_EQ(ostrel::first_characters(repeat("a", 300), 300), repeat("a", 300));
}
