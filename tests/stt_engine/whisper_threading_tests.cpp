// How our build of whisper.cpp runs a recognition's threads: ggml on OpenMP,
// OpenBLAS's OpenMP build on the same team, and OpenBLAS taking the large
// matrix products only on few threads (see cmake/whisper.cmake).

#include <ggml-backend.h>
#include <ggml-blas.h>
#include <ggml.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stt_engine/openmp_wait_policy.hpp"
#include "stt_engine/recognition_params.hpp"
#include "support/child_process.hpp"
#include "support/patience.hpp"
#include "support/temp_data_home.hpp"

// From OpenBLAS: how its build runs threads (0 none, 1 pthreads, 2 OpenMP).
extern "C" int openblas_get_parallel(void);

namespace ostrel {
namespace {

constexpr int kOpenBlasOpenMp = 2;

TEST(WhisperThreading, GgmlRunsOnOpenMpWithTheLlamafileKernels) {
    const std::string info = whisper_print_system_info();
    EXPECT_NE(info.find("OPENMP = 1"), std::string::npos) << info;
    EXPECT_NE(info.find("LLAMAFILE = 1"), std::string::npos) << info;
    EXPECT_NE(ggml_backend_reg_by_name("BLAS"), nullptr);
}

// The OpenMP runtime's spin count as a new process of this test program
// reports it when the runtime starts, with the given changes to the
// environment; nothing when the process does not list this program's tests
// (its arguments did not reach it).
std::optional<std::string> spin_count_at_start(
    const std::map<std::string, std::optional<std::string>>& env) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    const auto output = std::filesystem::temp_directory_path() /
                        ("ostrel-openmp-settings-" + std::to_string(::getpid()) + ".txt");
    auto settings = env;
    settings["OMP_DISPLAY_ENV"] = "verbose";
    auto child =
        testing::ChildProcess::start({self.string(), "--gtest_list_tests"}, settings, output);
    const bool listed = child && child->wait(testing::patient(std::chrono::seconds(60))) == 0;
    const std::string text = testing::read_file(output);
    std::filesystem::remove(output, error);
    if (!listed) return std::nullopt;
    if (text.find("ProgramsStartWithAShortSpinUnlessTheUserChose") == std::string::npos)
        return std::nullopt;
    const std::string label = "GOMP_SPINCOUNT = '";
    const auto at = text.find(label);
    if (at == std::string::npos) return std::nullopt;
    const auto begin = at + label.size();
    return text.substr(begin, text.find('\'', begin) - begin);
}

TEST(WhisperThreading, ProgramsStartWithAShortSpinUnlessTheUserChose) {
    const std::string setting = kOpenMpSpinCountSetting;
    const std::string ours = setting.substr(setting.find('=') + 1);
    struct Case {
        std::optional<std::string> policy;
        std::optional<std::string> spin_count;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Nothing chosen: the program's own short spin.
        {std::nullopt, std::nullopt, ours},
        // The user's choice stands (the runtime's own values for the policies).
        {"ACTIVE", std::nullopt, "30000000000"},
        {"PASSIVE", std::nullopt, "0"},
        {std::nullopt, "5", "5"},
    };
    for (const Case& c : cases) {
        const auto count =
            spin_count_at_start({{"OMP_WAIT_POLICY", c.policy}, {"GOMP_SPINCOUNT", c.spin_count}});
        EXPECT_EQ(count, c.expected) << "OMP_WAIT_POLICY=" << c.policy.value_or("(unset)")
                                     << " GOMP_SPINCOUNT=" << c.spin_count.value_or("(unset)");
    }
}

TEST(WhisperThreading, OpenBlasIsItsOpenMpBuild) {
    // The pthread build keeps a second pool of threads that spins beside
    // ggml's OpenMP team.
    EXPECT_EQ(openblas_get_parallel(), kOpenBlasOpenMp);
}

TEST(WhisperThreading, BlasTakesLargeProductsOnlyOnFewThreads) {
    ggml_init_params params{};
    params.mem_size = 16 * ggml_tensor_overhead();
    params.no_alloc = true;
    std::unique_ptr<ggml_context, decltype(&ggml_free)> ctx(ggml_init(params), &ggml_free);
    ASSERT_NE(ctx, nullptr);
    // An encoder-sized product: weights 512 x 512 in F16, 1,500 frames.
    ggml_tensor* weights = ggml_new_tensor_2d(ctx.get(), GGML_TYPE_F16, 512, 512);
    ggml_tensor* frames = ggml_new_tensor_2d(ctx.get(), GGML_TYPE_F32, 512, 1500);
    ggml_tensor* product = ggml_mul_mat(ctx.get(), weights, frames);

    std::unique_ptr<ggml_backend, decltype(&ggml_backend_free)> blas(ggml_backend_blas_init(),
                                                                     &ggml_backend_free);
    ASSERT_NE(blas, nullptr);
    cpu_set_t cpus;
    ASSERT_EQ(sched_getaffinity(0, sizeof(cpus), &cpus), 0);
    const int processors = CPU_COUNT(&cpus);

    for (int threads : {1, 2, 4, 5, 8}) {
        ggml_backend_blas_set_n_threads(blas.get(), threads);
        // Threads beyond the processors this process may use do not count.
        const bool expected = std::min(threads, processors) <= 4;
        EXPECT_EQ(ggml_backend_supports_op(blas.get(), product), expected)
            << threads << " threads on " << processors << " processors";
    }
}

TEST(WhisperThreading, RecognitionIsTheSameOnEveryThreadCount) {
    const auto model = std::filesystem::path(OSTREL_TEST_BINARY_DIR) / "fixtures" / "models" /
                       "synthetic-hello.bin";
    std::unique_ptr<whisper_context, decltype(&whisper_free)> context(
        whisper_init_from_file_with_params_no_state(model.c_str(), engine_context_params()),
        &whisper_free);
    ASSERT_NE(context, nullptr) << model;
    std::unique_ptr<whisper_state, decltype(&whisper_free_state)> state(
        whisper_init_state(context.get()), &whisper_free_state);
    ASSERT_NE(state, nullptr);
    const std::vector<float> audio(32000, 0.05f);

    // OpenBLAS takes the encoder's products up to 4 threads, ggml above.
    for (int threads : {1, 2, 4, 8}) {
        for (bool final : {true, false}) {
            const auto params = engine_full_params(threads, nullptr, final, audio.size());
            ASSERT_EQ(whisper_full_with_state(context.get(), state.get(), params, audio.data(),
                                              static_cast<int>(audio.size())),
                      0);
            ASSERT_EQ(whisper_full_n_segments_from_state(state.get()), 1);
            EXPECT_STREQ(whisper_full_get_segment_text_from_state(state.get(), 0), " Hello world.")
                << threads << " threads, final " << final;
        }
    }
}

}  // namespace
}  // namespace ostrel
