// How the real window draws under Xvfb, where there is no graphics processor:
// Mesa's software rasteriser works in the thread that draws, unless the user
// asked for threads of its own.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "app_fixture.hpp"
#include "shell/software_rendering.hpp"
#include "support/process_tree.hpp"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The rasteriser's threads ("llvmpipe-0", ...) of each process in root's
// tree that has any.
std::map<pid_t, int> rasterizer_threads(pid_t root) {
    std::map<pid_t, int> out;
    for (pid_t pid : process_tree(root)) {
        std::error_code error;
        for (const auto& task :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::ifstream in(task.path() / "comm");
            std::string name;
            std::getline(in, name);
            if (name.rfind("llvmpipe-", 0) == 0) ++out[pid];
        }
    }
    return out;
}

struct RasterizerCase {
    const char* name;
    std::optional<std::string> setting;  // the user's environment
    int threads;                         // per process that draws
};

void PrintTo(const RasterizerCase& c, std::ostream* out) {
    *out << c.name;
}

class SoftwareRendering : public DrivenAppTest,
                          public ::testing::WithParamInterface<RasterizerCase> {
protected:
    void SetUp() override {
        extra_environment_[shell::kSoftwareRasterizerThreads] = GetParam().setting;
        DrivenAppTest::SetUp();
    }
};

TEST_P(SoftwareRendering, TheRasterizerStartsOnlyTheThreadsTheUserAskedFor) {
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    // A screenshot is taken from a drawn frame: by then the web view has its
    // drawing context and the rasteriser its threads.
    auto png = session_->screenshot();
    ASSERT_TRUE(png.has_value()) << png.error();

    const int expected = GetParam().threads;
    std::map<pid_t, int> threads;
    if (expected > 0) {
        // The rasteriser starts its threads one after the other.
        const bool all_started = wait_until(
            [&] {
                threads = rasterizer_threads(driver_->pid());
                return !threads.empty() &&
                       std::all_of(threads.begin(), threads.end(),
                                   [&](const auto& entry) { return entry.second == expected; });
            },
            30s, 200ms);
        ASSERT_FALSE(threads.empty()) << "no process draws with the software rasteriser";
        EXPECT_TRUE(all_started);
    } else {
        threads = rasterizer_threads(driver_->pid());
    }
    for (const auto& [pid, count] : threads) {
        EXPECT_EQ(count, expected) << "process " << pid;
    }
}

INSTANTIATE_TEST_SUITE_P(UserSetting, SoftwareRendering,
                         ::testing::Values(RasterizerCase{"Unset", std::nullopt, 0},
                                           RasterizerCase{"Two", "2", 2}),
                         [](const ::testing::TestParamInfo<RasterizerCase>& param) {
                             return param.param.name;
                         });

}  // namespace
}  // namespace ostrel::testing
