// Recognition times of the speech engine on an idle machine and beside one
// busy process per processor, against whisper.cpp's own whisper-cli built from
// the same sources with the same settings, and against the engine as it ran
// before it chose its OpenMP wait policy (threads that spin at each step's
// barrier before they sleep: the runtime's default spin count, 300,000, set
// through GOMP_SPINCOUNT, which leaves the engine's choice out).
//
// The model is a synthetic one with base.en's dimensions whose crafted
// weights print a fixed text, so every recognition decodes the same tokens;
// the audio is espeak-ng speech cut to 10 s and 30 s. For each clip, final
// and partial recognitions (the partial one with the reduced encoder context
// and no temperature fallback, as the engine runs it) are timed:
//   - by SttEngine::transcribe in a process of its own, at the engine's own
//     thread count ("engine"), and the same with the runtime's default spin
//     count ("spinning");
//   - by whisper-cli at 4 and 8 threads (the sum of its recognition stages,
//     as it reports them), with the runtime's defaults.
// Each round measures everything once idle and once with the busy processes
// running (one spinning process per online processor); the figures are the
// medians over the rounds, and each ratio is the median of the ratios of the
// rounds.
//
//   bench_engine [--rounds N]
//
// Exits 1 when a goal is missed:
//   - loaded, a final recognition takes at most 2.3 times its idle time;
//   - loaded, a final recognition takes no longer than whisper-cli at its
//     faster thread count under the same load;
//   - idle, every recognition is within 5 % of the spinning engine's time.
// Exits 2 when the benchmark cannot run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio_capture/fir_resampler.hpp"
#include "busy_processes.hpp"
#include "openmp_environment.hpp"
#include "stt_engine/recognition_params.hpp"
#include "stt_engine/stt_engine.hpp"
#include "synthetic_model.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kText = "Hello world.";
constexpr int kSampleRate = 16000;
constexpr double kLoadedAllowance = 2.3;
constexpr double kIdleAllowance = 1.05;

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

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

// Runs a program (looked up on PATH) with its output in out, its errors in
// err and the given environment entries added; true when it exits 0.
bool run_program(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
                 const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> arg_text = args;
    std::vector<std::string> env_text = ostrel::bench::environment_with(extra_env);
    std::vector<char*> argv = pointers(arg_text);
    std::vector<char*> envp = pointers(env_text);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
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

// The cases of the benchmark: clip length and kind.
struct Kind {
    double seconds;
    bool final;
    std::string name() const {
        return std::string(final ? "final" : "partial") + " " +
               std::to_string(static_cast<int>(seconds)) + " s";
    }
};
constexpr std::array<Kind, 4> kKinds = {Kind{10.0, true}, Kind{10.0, false}, Kind{30.0, true},
                                        Kind{30.0, false}};

std::vector<float> to_float(const std::vector<std::int16_t>& clip) {
    std::vector<float> samples(clip.size());
    std::transform(clip.begin(), clip.end(), samples.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
    return samples;
}

// The measuring process: loads the engine, and for each case runs one
// recognition to warm up and one timed one; prints the timed milliseconds,
// one line per case in the order of kKinds.
int measure(const fs::path& model, const fs::path& wav10, const fs::path& wav30) {
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    auto engine = ostrel::SttEngine::create(model);
    auto clip10 = read_wav(wav10);
    auto clip30 = read_wav(wav30);
    if (!engine || !clip10 || !clip30) {
        std::fprintf(stderr, "cannot load the model or the clips\n");
        return 2;
    }
    const auto samples10 = to_float(clip10->first);
    const auto samples30 = to_float(clip30->first);
    for (const Kind& kind : kKinds) {
        const auto& samples = kind.seconds < 20 ? samples10 : samples30;
        auto warm = engine->transcribe(samples, "", kind.final);
        const auto start = Clock::now();
        auto text = engine->transcribe(samples, "", kind.final);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!warm || !text || *text != kText) {
            std::fprintf(stderr, "the engine did not print the model's text\n");
            return 2;
        }
        std::printf("%.3f\n", ms);
    }
    return 0;
}

// What is measured, per case, load and round.
enum Who { kEngine, kSpinningEngine, kCli4, kCli8, kWhoCount };
constexpr const char* kWhoNames[kWhoCount] = {"engine", "engine, spinning (before)",
                                              "whisper-cli, 4 threads", "whisper-cli, 8 threads"};

struct Figures {
    // [case][loaded][who] -> one value per round
    std::vector<double> ms[kKinds.size()][2][kWhoCount];
};

// The engine in a process of its own; the milliseconds of each case.
std::optional<std::array<double, kKinds.size()>> run_engine(const fs::path& self,
                                                            const fs::path& work,
                                                            const fs::path& model, bool spinning) {
    const fs::path out = work / "engine.out";
    const fs::path err = work / "engine.err";
    std::vector<std::string> env;
    if (spinning) env.push_back(ostrel::bench::kRuntimeDefaultSpin);
    if (!run_program({self.string(), "--measure", model.string(), (work / "speech-10.wav").string(),
                      (work / "speech-30.wav").string()},
                     out, err, env)) {
        std::fprintf(stderr, "the measuring process failed:\n%s\n", read_text(err).c_str());
        return std::nullopt;
    }
    std::istringstream lines(read_text(out));
    std::array<double, kKinds.size()> ms{};
    for (double& value : ms) {
        if (!(lines >> value)) return std::nullopt;
    }
    return ms;
}

// Median over the rounds of a / b, pair by pair.
double paired_ratio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) ratios.push_back(a[i] / b[i]);
    return median(ratios);
}

// Prints the tables; false when a goal is missed.
bool report(const Figures& f, int rounds, std::size_t busy) {
    bool met = true;
    std::printf("\nmedians of %d rounds; loaded = %zu busy processes beside it\n", rounds, busy);
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        const Kind& kind = kKinds[k];
        const auto& idle = f.ms[k][0];
        const auto& loaded = f.ms[k][1];
        std::printf("\n%s (encoder context %d)\n", kind.name().c_str(),
                    kind.final ? 1500
                               : ostrel::partial_audio_ctx(
                                     static_cast<std::size_t>(kind.seconds * kSampleRate)));
        std::printf("  %-28s %10s %10s %14s\n", "", "idle ms", "loaded ms", "loaded / idle");
        for (int who = 0; who < kWhoCount; ++who) {
            std::printf("  %-28s %10.1f %10.1f %14.2f\n", kWhoNames[who], median(idle[who]),
                        median(loaded[who]), paired_ratio(loaded[who], idle[who]));
        }
        const double idle_vs_before = paired_ratio(idle[kEngine], idle[kSpinningEngine]);
        const bool idle_ok = idle_vs_before <= kIdleAllowance;
        std::printf("  idle: engine / spinning engine: %.3f (goal at most %.2f: %s)\n",
                    idle_vs_before, kIdleAllowance, idle_ok ? "met" : "MISSED");
        met = met && idle_ok;

        const bool cli4_faster = median(loaded[kCli4]) <= median(loaded[kCli8]);
        const auto& cli_best = loaded[cli4_faster ? kCli4 : kCli8];
        const double to_cli = paired_ratio(loaded[kEngine], cli_best);
        const double before_to_cli = paired_ratio(loaded[kSpinningEngine], cli_best);
        const double degrade = paired_ratio(loaded[kEngine], idle[kEngine]);
        const double before_degrade = paired_ratio(loaded[kSpinningEngine], idle[kSpinningEngine]);
        std::printf("  loaded / idle: engine %.2f, spinning engine (before) %.2f\n", degrade,
                    before_degrade);
        std::printf(
            "  loaded: engine / whisper-cli at its faster count (%d threads): %.2f; spinning "
            "engine (before): %.2f\n",
            cli4_faster ? 4 : 8, to_cli, before_to_cli);
        if (kind.final) {
            const bool degrade_ok = degrade <= kLoadedAllowance;
            const bool cli_ok = to_cli <= 1.0;
            std::printf(
                "  goal loaded / idle at most %.1f: %s; goal no slower than whisper-cli: "
                "%s\n",
                kLoadedAllowance, degrade_ok ? "met" : "MISSED", cli_ok ? "met" : "MISSED");
            met = met && degrade_ok && cli_ok;
        }
    }
    return met;
}

int run(int rounds, const fs::path& self, const fs::path& work) {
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
    std::map<int, fs::path> wavs;
    for (int seconds : {10, 30}) {
        wavs[seconds] = work / ("speech-" + std::to_string(seconds) + ".wav");
        write_wav(wavs[seconds], clip_of(*passage, seconds));
    }
    auto cli_ctx = [](const Kind& kind) -> std::optional<int> {
        if (kind.final) return std::nullopt;
        return ostrel::partial_audio_ctx(static_cast<std::size_t>(kind.seconds * kSampleRate));
    };

    std::printf("model: synthetic, base.en dimensions; speech: espeak-ng; processors: %ld\n",
                sysconf(_SC_NPROCESSORS_ONLN));
    Figures figures;
    std::size_t busy_count = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int loaded = 0; loaded < 2; ++loaded) {
            std::fprintf(stderr, "round %d of %d, %s\n", round + 1, rounds,
                         loaded ? "loaded" : "idle");
            std::optional<ostrel::bench::BusyProcesses> busy;
            if (loaded) {
                busy.emplace();
                busy_count = busy->count();
            }
            for (bool spinning : {false, true}) {
                auto ms = run_engine(self, work, model, spinning);
                if (!ms) return 2;
                for (std::size_t k = 0; k < kKinds.size(); ++k)
                    figures.ms[k][loaded][spinning ? kSpinningEngine : kEngine].push_back((*ms)[k]);
            }
            for (std::size_t k = 0; k < kKinds.size(); ++k) {
                const Kind& kind = kKinds[k];
                for (int who : {kCli4, kCli8}) {
                    auto ms = run_cli(work, model, wavs[static_cast<int>(kind.seconds)],
                                      who == kCli4 ? 4 : 8, cli_ctx(kind));
                    if (!ms) return 2;
                    figures.ms[k][loaded][who].push_back(*ms);
                }
            }
        }
    }
    return report(figures, rounds, busy_count) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--measure") return measure(argv[2], argv[3], argv[4]);
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "cannot find this program's file\n");
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "ostrel-engine-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path work = pattern;
    const int status = run(rounds, self, work);
    fs::remove_all(work, ec);
    return status;
}
