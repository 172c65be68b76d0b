// Recognition times of the speech engine by thread count, against whisper.cpp's
// own whisper-cli built from the same sources with the same settings, all
// measured alternately in one run.
//
// The model is a synthetic one with base.en's dimensions whose crafted
// weights print a fixed text, so every recognition decodes the same tokens;
// the audio is espeak-ng speech cut to 10 s and 30 s. For each clip, final
// and partial recognitions (the partial one with the reduced encoder context
// and no temperature fallback, as the engine runs it) are timed:
//   - with the engine's parameters at 1, 2, 4 and 8 threads,
//   - by SttEngine::transcribe itself, at the engine's own thread count,
//   - by whisper-cli at 1, 2, 4 and 8 threads (the sum of its recognition
//     stages, as it reports them).
//
//   bench_engine [--runs N]
//
// Prints medians and ratios. Exits 1 when, for some clip and kind, the
// engine's own count is more than 5 % slower than the fastest thread count
// or more than the noise allowance slower than whisper-cli at its fastest;
// 2 when the benchmark cannot run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio_capture/fir_resampler.hpp"
#include "stt_engine/recognition_params.hpp"
#include "stt_engine/stt_engine.hpp"
#include "synthetic_model.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kText = "Hello world.";
constexpr int kSampleRate = 16000;
constexpr int kThreadCounts[] = {1, 2, 4, 8};
constexpr std::size_t kRows = std::size(kThreadCounts);
// Two measurements of the same work differ by about this much on a quiet
// machine; the engine and whisper-cli run the same code.
constexpr double kNoiseAllowance = 1.03;
constexpr double kFastestAllowance = 1.05;

constexpr const char* kSpeech =
    "Thank you all for joining the call today. Before we start, let me share the agenda. "
    "First we will look at the results of the last quarter, then we will talk about the "
    "plans for the new office, and at the end there will be time for your questions. "
    "The numbers are better than we expected: sales grew by twelve percent, and the "
    "costs of the new warehouse stayed within the budget. The team in the north did "
    "especially well, and I would like to thank them for their work. Now, about the "
    "office. We have looked at three buildings near the station, and we think the second "
    "one fits us best. It has room for forty people, a large meeting room and a quiet "
    "kitchen. The move could happen in early spring, if the contract is signed this month.";

// Runs a program (looked up on PATH) with its output in out and its errors in
// err; true when it exits 0.
bool run_program(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    std::vector<std::string> arg_text = args;
    std::vector<char*> argv;
    for (auto& arg : arg_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mono 16-bit samples and rate of a PCM WAV file such as espeak-ng writes.
std::optional<std::pair<std::vector<std::int16_t>, std::uint32_t>> read_wav(const fs::path& path) {
    const std::string bytes = read_text(path);
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](std::size_t at) {
        std::uint16_t v = 0;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    std::uint32_t rate = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::size_t size = std::min<std::size_t>(u32(at + 4), bytes.size() - at - 8);
        if (id == "fmt " && size >= 16) {
            if (u16(at + 8) != 1 || u16(at + 10) != 1 || u16(at + 22) != 16) return std::nullopt;
            rate = u32(at + 12);
        } else if (id == "data" && rate != 0) {
            std::vector<std::int16_t> samples(size / 2);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return std::make_pair(std::move(samples), rate);
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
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

// espeak-ng's reading of the passage, at 16 kHz; nothing when espeak-ng
// cannot be run.
std::optional<std::vector<float>> spoken_passage(const fs::path& work) {
    const fs::path spoken = work / "spoken.wav";
    if (!run_program({"espeak-ng", "-w", spoken.string(), kSpeech}, work / "espeak.out",
                     work / "espeak.err"))
        return std::nullopt;
    auto wav = read_wav(spoken);
    if (!wav || wav->first.empty()) return std::nullopt;
    std::vector<float> input(wav->first.size());
    std::transform(wav->first.begin(), wav->first.end(), input.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
    ostrel::FirResampler resampler(wav->second);
    auto resampled = resampler.process(input);
    if (resampled.empty()) return std::nullopt;
    return resampled;
}

// The passage as 16-bit samples, repeated as needed to fill the length.
std::vector<std::int16_t> clip_of(const std::vector<float>& passage, double seconds) {
    std::vector<std::int16_t> clip(static_cast<std::size_t>(seconds * kSampleRate));
    for (std::size_t i = 0; i < clip.size(); ++i) {
        const float value = std::clamp(passage[i % passage.size()], -1.0f, 32767.0f / 32768.0f);
        clip[i] = static_cast<std::int16_t>(std::lround(value * 32768.0f));
    }
    return clip;
}

// The milliseconds printed after "<label> =" in whisper's timing report.
std::optional<double> timing(const std::string& report, const std::string& label) {
    auto at = report.find(label + " =");
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(report.c_str() + at + label.size() + 2, nullptr);
}

// One whisper-cli recognition: the sum of its recognition stages in ms
// (mel, sampling, encoder, decoder, batch decoding, prompt), after checking
// that it printed the model's text.
std::optional<double> run_cli(const fs::path& work, const fs::path& model, const fs::path& clip,
                              int threads, std::optional<int> audio_ctx) {
    std::vector<std::string> args = {OSTREL_WHISPER_CLI,
                                     "-m",
                                     model.string(),
                                     "-f",
                                     clip.string(),
                                     "-t",
                                     std::to_string(threads),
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
    if (audio_ctx) {
        // A partial recognition: reduced encoder context, no temperature fallback.
        args.insert(args.end(), {"-ac", std::to_string(*audio_ctx), "-nf"});
    }
    const fs::path out = work / "cli.out";
    const fs::path err = work / "cli.err";
    if (!run_program(args, out, err)) {
        std::fprintf(stderr, "whisper-cli failed:\n%s\n", read_text(err).c_str());
        return std::nullopt;
    }
    if (read_text(out).find(kText) == std::string::npos) {
        std::fprintf(stderr, "whisper-cli did not print the model's text: %s\n",
                     read_text(out).c_str());
        return std::nullopt;
    }
    const std::string report = read_text(err);
    double stages = 0;
    for (const char* stage :
         {"mel time", "sample time", "encode time", "decode time", "batchd time", "prompt time"}) {
        auto ms = timing(report, stage);
        if (!ms) return std::nullopt;
        stages += *ms;
    }
    return stages;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// whisper.cpp with the engine's context and decoding parameters but a chosen
// thread count, for the rows the engine itself never runs. Each thread count
// has a recognition state of its own, as an engine always runs with one count
// (the layout of the computation can depend on it).
class DirectWhisper {
public:
    explicit DirectWhisper(const fs::path& model)
        : context_(whisper_init_from_file_with_params_no_state(model.c_str(),
                                                               ostrel::engine_context_params()),
                   &whisper_free) {
        if (!context_) return;
        for (std::size_t i = 0; i < kRows; ++i)
            states_.emplace_back(whisper_init_state(context_.get()), &whisper_free_state);
    }

    bool ready() const {
        return context_ && std::all_of(states_.begin(), states_.end(),
                                       [](const auto& state) { return state != nullptr; });
    }

    // The text of one recognition on kThreadCounts[row] threads, or nothing
    // when whisper.cpp fails.
    std::optional<std::string> transcribe(const std::vector<float>& samples, std::size_t row,
                                          bool final) {
        whisper_state* state = states_[row].get();
        const auto params =
            ostrel::engine_full_params(kThreadCounts[row], nullptr, final, samples.size());
        if (whisper_full_with_state(context_.get(), state, params, samples.data(),
                                    static_cast<int>(samples.size())) != 0)
            return std::nullopt;
        std::string text;
        for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i)
            text += whisper_full_get_segment_text_from_state(state, i);
        return text;
    }

private:
    std::unique_ptr<whisper_context, decltype(&whisper_free)> context_;
    std::vector<std::unique_ptr<whisper_state, decltype(&whisper_free_state)>> states_;
};

template <typename Work>
std::optional<double> timed_ms(Work&& work) {
    const auto start = Clock::now();
    if (!work()) return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Case {
    double seconds;
    bool final;
    std::vector<float> samples;
    fs::path wav;
    // The times of each run: by thread count with the engine's parameters,
    // of the engine itself, and of whisper-cli by thread count.
    std::vector<double> direct_ms[kRows];
    std::vector<double> engine_ms;
    std::vector<double> cli_ms[kRows];
};

// Prints the case's table; false when the engine's count misses a goal.
bool report(const Case& c, int engine_threads, int runs) {
    const int ctx = c.final ? 1500 : ostrel::partial_audio_ctx(c.samples.size());
    std::printf("\n%.0f s of speech, %s recognition (encoder context %d), medians of %d runs\n",
                c.seconds, c.final ? "final" : "partial", ctx, runs);
    double direct[kRows];
    double cli[kRows];
    for (std::size_t row = 0; row < kRows; ++row) {
        direct[row] = median(c.direct_ms[row]);
        cli[row] = median(c.cli_ms[row]);
    }
    const double engine = median(c.engine_ms);
    const double fastest = std::min(engine, *std::min_element(direct, direct + kRows));
    const std::size_t cli_best = static_cast<std::size_t>(std::min_element(cli, cli + kRows) - cli);

    std::printf("  %-20s %10s %10s %15s %10s\n", "threads", "engine ms", "/ fastest",
                "whisper-cli ms", "/ fastest");
    for (std::size_t row = 0; row < kRows; ++row) {
        std::printf("  %-20d %10.1f %10.2f %15.1f %10.2f\n", kThreadCounts[row], direct[row],
                    direct[row] / fastest, cli[row], cli[row] / cli[cli_best]);
    }
    const std::string own = "engine's count (" + std::to_string(engine_threads) + ")";
    const double to_fastest = engine / fastest;
    const double to_cli = engine / cli[cli_best];
    const bool near_fastest = to_fastest <= kFastestAllowance;
    const bool not_slower = to_cli <= kNoiseAllowance;
    std::printf("  %-20s %10.1f %10.2f\n", own.c_str(), engine, to_fastest);
    std::printf("  whisper-cli fastest: %d threads, %.1f ms\n", kThreadCounts[cli_best],
                cli[cli_best]);
    std::printf("  engine's count / fastest row: %.3f (within 5 %%: %s)\n", to_fastest,
                near_fastest ? "yes" : "NO");
    std::printf(
        "  engine's count / whisper-cli fastest: %.3f (no slower, %.0f %% noise allowed: %s)\n",
        to_cli, (kNoiseAllowance - 1.0) * 100.0, not_slower ? "yes" : "NO");
    return near_fastest && not_slower;
}

int run(int runs, const fs::path& work) {
    // whisper.cpp's loading report would bury the tables.
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    const fs::path model = work / "synthetic-base.en.bin";
    auto options = ostrel::fixtures::SyntheticModelOptions::base_en_sized(std::string(" ") + kText);
    if (auto written = ostrel::fixtures::write_synthetic_model(model, options); !written) {
        std::fprintf(stderr, "cannot write the model: %s\n", written.error().c_str());
        return 2;
    }

    const auto passage = spoken_passage(work);
    if (!passage) {
        std::fprintf(stderr, "cannot make the speech clip with espeak-ng\n");
        return 2;
    }
    std::vector<Case> cases;
    for (double seconds : {10.0, 30.0}) {
        const auto clip = clip_of(*passage, seconds);
        const fs::path wav =
            work / ("speech-" + std::to_string(static_cast<int>(seconds)) + ".wav");
        write_wav(wav, clip);
        std::vector<float> samples(clip.size());
        std::transform(clip.begin(), clip.end(), samples.begin(),
                       [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
        for (bool final : {true, false}) cases.push_back(Case{seconds, final, samples, wav});
    }

    auto engine = ostrel::SttEngine::create(model);
    DirectWhisper direct(model);
    if (!engine || !direct.ready()) {
        std::fprintf(stderr, "cannot load the model: %s\n",
                     engine ? "whisper.cpp gave no context" : engine.error().c_str());
        return 2;
    }
    const int engine_threads = engine->n_threads();

    auto cli_ctx = [](const Case& c) -> std::optional<int> {
        if (c.final) return std::nullopt;
        return ostrel::partial_audio_ctx(c.samples.size());
    };
    auto engine_call = [&](const Case& c) {
        auto text = engine->transcribe(c.samples, "", c.final);
        return text && *text == kText;
    };
    auto direct_call = [&](const Case& c, std::size_t row) {
        auto text = direct.transcribe(c.samples, row, c.final);
        return text && text->find(kText) != std::string::npos;
    };

    // Warm-up: one call of each kind, which also checks the printed text.
    for (const Case& c : cases) {
        bool printed = engine_call(c) && run_cli(work, model, c.wav, engine_threads, cli_ctx(c));
        for (std::size_t row = 0; row < kRows; ++row) printed = printed && direct_call(c, row);
        if (!printed) {
            std::fprintf(stderr, "the warm-up did not print the model's text\n");
            return 2;
        }
    }

    std::printf(
        "model: synthetic, base.en dimensions; speech: espeak-ng; engine threads: %d; "
        "processors available: %ld\n",
        engine_threads, sysconf(_SC_NPROCESSORS_ONLN));
    for (int r = 0; r < runs; ++r) {
        std::fprintf(stderr, "run %d of %d\n", r + 1, runs);
        for (Case& c : cases) {
            for (std::size_t row = 0; row < kRows; ++row) {
                // The engine never changes its thread count, but these rows
                // do, and the first call after a change is slower: it is not
                // counted.
                if (!direct_call(c, row)) return 2;
                auto ms = timed_ms([&] { return direct_call(c, row); });
                auto cli = run_cli(work, model, c.wav, kThreadCounts[row], cli_ctx(c));
                if (!ms || !cli) return 2;
                c.direct_ms[row].push_back(*ms);
                c.cli_ms[row].push_back(*cli);
            }
            auto ms = timed_ms([&] { return engine_call(c); });
            if (!ms) return 2;
            c.engine_ms.push_back(*ms);
        }
    }

    bool met = true;
    for (const Case& c : cases) met = report(c, engine_threads, runs) && met;
    return met ? 0 : 1;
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
