// One final recognition of a 10 s clip by SttEngine::transcribe, against
// whisper.cpp's own whisper-cli (same build, same model, same thread count,
// same clip), measured alternately in the same run. The model is a synthetic
// one with base.en's dimensions whose crafted weights print a fixed text, so
// both sides decode the same number of tokens.
//
//   bench_engine [--runs N]
//
// Prints the median times and their ratio; exits 1 when the engine is more
// than 10 % slower than the reference.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "stt_engine/stt_engine.hpp"
#include "synthetic_model.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kText = " Hello world.";
constexpr int kSampleRate = 16000;
constexpr int kClipSamples = 10 * kSampleRate;

// A deterministic clip: a few drifting tones and some noise, as 16-bit PCM.
std::vector<std::int16_t> make_clip() {
    std::vector<std::int16_t> clip(kClipSamples);
    std::uint32_t noise = 12345;
    for (int i = 0; i < kClipSamples; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        noise = noise * 1664525u + 1013904223u;
        const double value = 0.20 * std::sin(2 * M_PI * (180 + 40 * std::sin(t)) * t) +
                             0.10 * std::sin(2 * M_PI * 720 * t) * (0.5 + 0.5 * std::sin(3 * t)) +
                             0.05 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
        clip[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(value * 32767.0));
    }
    return clip;
}

void write_wav(const fs::path& path, const std::vector<std::int16_t>& clip) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(clip.size() * 2);
    out.write("RIFF", 4);
    u32(36 + data_bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(kSampleRate);
    u32(kSampleRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data_bytes);
    out.write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(data_bytes));
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The milliseconds printed after "<label> =" in whisper's timing report.
std::optional<double> timing(const std::string& report, const std::string& label) {
    auto at = report.find(label + " =");
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(report.c_str() + at + label.size() + 2, nullptr);
}

struct CliRun {
    double stages_ms = 0;      // mel + sample + encode + decode + batchd + prompt
    double after_load_ms = 0;  // total - load: also state set-up and reading the clip
    std::string output;
};

std::optional<CliRun> run_cli(const fs::path& work, const fs::path& model, const fs::path& clip,
                              int threads) {
    const std::string threads_text = std::to_string(threads);
    std::vector<std::string> args = {OSTREL_WHISPER_CLI,
                                     "-m",
                                     model.string(),
                                     "-f",
                                     clip.string(),
                                     "-t",
                                     threads_text,
                                     "-l",
                                     "en",
                                     "-nt",
                                     "-bo",
                                     "1",
                                     "-bs",
                                     "1",
                                     "-nfa",
                                     "-ng",
                                     "-sns"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string(*entry).rfind("OPENBLAS_NUM_THREADS=", 0) != 0)
            env_text.emplace_back(*entry);
    }
    env_text.push_back("OPENBLAS_NUM_THREADS=" + threads_text);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const fs::path out = work / "cli.out";
    const fs::path err = work / "cli.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "whisper-cli failed:\n%s\n", read_text(err).c_str());
        return std::nullopt;
    }
    const std::string report = read_text(err);
    CliRun run;
    run.output = read_text(out);
    for (const char* stage :
         {"mel time", "sample time", "encode time", "decode time", "batchd time", "prompt time"}) {
        auto ms = timing(report, stage);
        if (!ms) return std::nullopt;
        run.stages_ms += *ms;
    }
    auto total = timing(report, "total time");
    auto load = timing(report, "load time");
    if (!total || !load) return std::nullopt;
    run.after_load_ms = *total - *load;
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

int run(int runs, const fs::path& work) {
    const fs::path model = work / "synthetic-base.en.bin";
    const fs::path clip_path = work / "clip.wav";
    auto options = ostrel::fixtures::SyntheticModelOptions::base_en_sized(kText);
    if (auto written = ostrel::fixtures::write_synthetic_model(model, options); !written) {
        std::fprintf(stderr, "cannot write the model: %s\n", written.error().c_str());
        return 2;
    }
    const auto clip = make_clip();
    write_wav(clip_path, clip);
    std::vector<float> samples(clip.size());
    std::transform(clip.begin(), clip.end(), samples.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });

    auto engine = ostrel::SttEngine::create(model);
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().c_str());
        return 2;
    }
    const int threads = engine->n_threads();

    // One warm-up call on each side; both must print the crafted text.
    auto text = engine->transcribe(samples, "", true);
    auto cli = run_cli(work, model, clip_path, threads);
    if (!text || *text != "Hello world." || !cli ||
        cli->output.find("Hello world.") == std::string::npos) {
        std::fprintf(
            stderr, "the warm-up did not print the crafted text (engine: '%s', cli: '%s')\n",
            text ? text->c_str() : text.error().c_str(), cli ? cli->output.c_str() : "<failed>");
        return 2;
    }

    std::vector<double> engine_ms;
    std::vector<double> cli_stages_ms;
    std::vector<double> cli_after_load_ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto result = engine->transcribe(samples, "", true);
        const auto stop = Clock::now();
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().c_str());
            return 2;
        }
        engine_ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
        auto reference = run_cli(work, model, clip_path, threads);
        if (!reference) return 2;
        cli_stages_ms.push_back(reference->stages_ms);
        cli_after_load_ms.push_back(reference->after_load_ms);
    }

    const double engine_median = median(engine_ms);
    const double cli_median = median(cli_stages_ms);
    const double ratio = engine_median / cli_median;
    std::printf("model: synthetic, base.en dimensions; clip: 10 s; threads: %d; runs: %d\n",
                threads, runs);
    std::printf("SttEngine::transcribe (wall clock)        median %9.1f ms\n", engine_median);
    std::printf("whisper-cli recognition stages            median %9.1f ms\n", cli_median);
    std::printf("whisper-cli total minus load (info)       median %9.1f ms\n",
                median(cli_after_load_ms));
    std::printf("ratio engine / whisper-cli: %.3f\n", ratio);
    if (ratio > 1.10) {
        std::printf("the engine is more than 10 %% slower than the reference\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    std::string pattern = (fs::temp_directory_path() / "ostrel-engine-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path work = pattern;
    const int status = run(runs, work);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
