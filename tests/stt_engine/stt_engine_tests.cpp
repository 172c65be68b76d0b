// The speech engine on synthetic models with the real whisper.cpp. The models
// (tests/fixtures) print a fixed text whatever the audio, so every transcript
// is known in advance.

#include "stt_engine/stt_engine.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/processor_cores.hpp"
#include "stt_engine/recognition_params.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel {
namespace {

const std::filesystem::path kModels =
    std::filesystem::path(OSTREL_TEST_BINARY_DIR) / "fixtures" / "models";

std::filesystem::path fixture_model(const char* name) {
    auto path = kModels / name;
    // The build writes these; a missing one is a broken build, not a reason to skip.
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path << " was not built";
    return path;
}

// A quiet tone: content does not matter to the synthetic models.
std::vector<float> tone(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = 0.1f * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
    }
    return samples;
}

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto engine = SttEngine::create(fixture_model("synthetic-hello.bin"));
        ASSERT_TRUE(engine.has_value()) << engine.error();
        hello_ = new SttEngine(std::move(*engine));
    }
    static void TearDownTestSuite() {
        delete hello_;
        hello_ = nullptr;
    }
    static SttEngine* hello_;
};

SttEngine* EngineTest::hello_ = nullptr;

TEST_F(EngineTest, ThreadCountFollowsThePhysicalCores) {
    unsigned cores = platform::physical_core_count();
    if (cores == 0) cores = platform::logical_processor_count();
    EXPECT_EQ(hello_->n_threads(), engine_thread_count(cores));
    EXPECT_GE(hello_->n_threads(), 1);
    EXPECT_LE(hello_->n_threads(), 8);
}

TEST_F(EngineTest, FinalAndPartialCallsReturnTheCleanedText) {
    auto audio = tone(32000);
    auto final_text = hello_->transcribe(audio, "", true);
    ASSERT_TRUE(final_text.has_value()) << final_text.error();
    EXPECT_EQ(*final_text, "Hello world.");

    auto partial_text = hello_->transcribe(audio, "", false);
    ASSERT_TRUE(partial_text.has_value()) << partial_text.error();
    EXPECT_EQ(*partial_text, "Hello world.");
}

TEST_F(EngineTest, OneStateServesManyCalls) {
    // Each call replaces the segments of the one before.
    for (std::size_t length : {17600u, 160000u, 4000u, 480000u}) {
        auto text = hello_->transcribe(tone(length), "", length % 2 == 0);
        ASSERT_TRUE(text.has_value()) << text.error();
        EXPECT_EQ(*text, "Hello world.") << length << " samples";
    }
}

TEST_F(EngineTest, ShortAudioIsExtendedWithSilenceAndRecognised) {
    for (std::size_t length : {4000u, 17599u}) {
        auto text = hello_->transcribe(tone(length), "", false);
        ASSERT_TRUE(text.has_value()) << text.error();
        EXPECT_EQ(*text, "Hello world.") << length << " samples";
    }
}

TEST_F(EngineTest, AudioBelowFourThousandSamplesIsNotRecognised) {
    // The samples sit in memory that cannot be read: if anything (the engine's
    // padding copy or whisper.cpp) touched them, the process would fault.
    const std::size_t count = 3999;
    const std::size_t bytes = count * sizeof(float);
    void* block = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    std::span<const float> untouchable(static_cast<const float*>(block), count);
    auto text = hello_->transcribe(untouchable, "", true);
    ::munmap(block, bytes);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, "");

    auto empty = hello_->transcribe({}, "", false);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, "");
}

TEST_F(EngineTest, APromptReachesTheDecoder) {
    // The model prints another text when four prompt words precede decoding.
    auto prompted = hello_->transcribe(tone(32000), "alpha beta gamma delta", true);
    ASSERT_TRUE(prompted.has_value()) << prompted.error();
    EXPECT_EQ(*prompted, "Prompt heard.");

    // Text after a NUL character is not part of the prompt.
    using namespace std::string_view_literals;
    auto cut = hello_->transcribe(tone(32000), "alpha beta gamma delta\0 epsilon"sv, false);
    ASSERT_TRUE(cut.has_value()) << cut.error();
    EXPECT_EQ(*cut, "Prompt heard.");
}

TEST(EngineCleaning, AFillerPhraseComesBackEmpty) {
    auto engine = SttEngine::create(fixture_model("synthetic-thanks.bin"));
    ASSERT_TRUE(engine.has_value()) << engine.error();
    for (bool final : {true, false}) {
        auto text = engine->transcribe(tone(48000), "", final);
        ASSERT_TRUE(text.has_value()) << text.error();
        EXPECT_EQ(*text, "") << (final ? "final" : "partial");
    }
}

TEST(EngineCleaning, BracketedAnnotationsAreRemoved) {
    auto engine = SttEngine::create(fixture_model("synthetic-bracketed.bin"));
    ASSERT_TRUE(engine.has_value()) << engine.error();
    auto text = engine->transcribe(tone(48000), "", true);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, "Hello world");
}

TEST(EngineLoad, AMissingPathIsNotFound) {
    testing::TempDataHome home;
    auto path = home.root() / "nowhere" / "ggml-base.en.bin";
    auto engine = SttEngine::create(path);
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error(), "Whisper model not found at: " + path.string() + ".");
}

TEST(EngineLoad, APathThatIsNotUnicodeIsRefused) {
    testing::TempDataHome home;
    auto path = home.root() / std::string("model-\xff\xfe.bin");
    testing::write_file(path, "not a model");
    auto engine = SttEngine::create(path);
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error(), "Invalid model path");

    // Not found is decided first, and shows the path readably.
    auto missing = SttEngine::create(home.root() / std::string("gone-\xff.bin"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Whisper model not found at: " +
                                   (home.root() / "gone-\xEF\xBF\xBD.bin").string() + ".");
}

TEST(EngineLoad, FilesThatAreNotModelsFailToLoad) {
    testing::TempDataHome home;
    const std::string expected =
        "Failed to load Whisper model: Failed to create a new whisper context.";

    auto garbage = home.root() / "garbage.bin";
    testing::write_file(garbage, std::string(10485760, '\x5a'));
    auto from_garbage = SttEngine::create(garbage);
    ASSERT_FALSE(from_garbage.has_value());
    EXPECT_EQ(from_garbage.error(), expected);

    auto from_folder = SttEngine::create(home.root());
    ASSERT_FALSE(from_folder.has_value());
    EXPECT_EQ(from_folder.error(), expected);
}

TEST(EngineLoad, AModelFileCutShortFailsToLoad) {
    testing::TempDataHome home;
    auto whole = testing::read_file(fixture_model("synthetic-hello.bin"));
    auto truncated = home.root() / "truncated.bin";
    testing::write_file(truncated, whole.substr(0, whole.size() / 2));
    // whisper.cpp keeps the tensors of a model it gave up on, so the load runs
    // in a child process that leaves without the leak report.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto engine = SttEngine::create(truncated);
            std::_Exit(!engine.has_value() &&
                               engine.error() ==
                                   "Failed to load Whisper model: Failed to create a new whisper "
                                   "context."
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ostrel
