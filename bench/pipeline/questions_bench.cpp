// Ten spoken questions into the live pipeline, on an idle machine and beside
// one busy process per processor: whether every question gets exactly one
// final line covering its whole audio (no audio dropped behind a backlog),
// and the time from the end of each question to its transcript-update.
//
// The pipeline runs as it does live, from captured packets to events: the
// scripted audio endpoint hands out 20 ms packets at real-time pace, and the
// engine is whisper.cpp on a synthetic model with base.en's dimensions (its
// crafted weights print a fixed text, so every recognition costs the same).
// The questions are speech-like sound of 1.5 to 3 s, 10 to 15 s apart.
//
//   bench_questions [--out FILE]
//
// Each session runs in a process of its own: idle, loaded, and loaded again
// with the OpenMP runtime's default spin count (GOMP_SPINCOUNT=300000), the
// engine's waiting before it chose its policy; that last one is printed for
// comparison and not judged. Exits 1 when a goal is missed: in the idle and
// the loaded session every question has exactly one final covering it and no
// audio is dropped, and the loaded median latency is at most 3 times the idle
// one. Exits 2 when the benchmark cannot run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "busy_processes.hpp"
#include "live_audio_bench.hpp"
#include "openmp_environment.hpp"

namespace {

using namespace ostrel::bench;

constexpr int kQuestions = 10;
constexpr double kLoadedAllowance = 3.0;

double question_seconds(int q) {
    return 1.5 + 0.5 * (q % 4);  // 1.5, 2, 2.5, 3 s
}
double gap_seconds(int q) {
    return 10.0 + (q * 7) % 6;  // 10 to 15 s
}

// The "final" recognition lines' audio seconds and the dropped seconds of a
// statistics file.
struct Stats {
    std::vector<double> final_audio;
    double dropped = 0.0;
};
Stats read_stats(const fs::path& file) {
    std::ifstream in(file);
    Stats stats;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("final ", 0) == 0) {
            const auto at = line.find("audio=");
            if (at != std::string::npos)
                stats.final_audio.push_back(std::atof(line.c_str() + at + 6));
        }
        if (line.rfind("backlog: dropped ", 0) == 0) stats.dropped += std::atof(line.c_str() + 17);
    }
    return stats;
}

// The result of one session, as its process prints it on its last line.
struct Session {
    double median_latency = 0.0;
    double max_latency = 0.0;
    double dropped = 0.0;
    int covered = 0;  // questions with exactly one final covering them
};

// One session in this process: plays the questions and prints a line per
// question and the result line "result <median> <max> <dropped> <covered>".
int run_session(bool loaded) {
    char* argv[] = {const_cast<char*>("bench_questions"), nullptr};
    const auto prepared = prepare_bench(1, argv, "questions");
    if (!prepared) return 2;
    BenchApp app(prepared->resources());
    std::optional<BusyProcesses> busy;
    if (loaded) busy.emplace();

    PipelineRun run(app);
    if (!run.start()) return 2;
    run.device.play(std::vector<float>(kRate, 0.0f));
    std::vector<Clock::time_point> ends;
    for (int q = 0; q < kQuestions; ++q) {
        ends.push_back(run.device.play(make_speech(question_seconds(q))));
        run.device.play(std::vector<float>(static_cast<std::size_t>(gap_seconds(q) * kRate), 0.0f));
    }
    // Whatever is still being recognised may finish.
    app.wait_for_count("transcript-update", kQuestions, 120s);

    // Each line belongs to the last question that ended before it arrived.
    std::vector<std::vector<double>> latencies(kQuestions);
    const std::vector<Clock::time_point> lines = app.times_of("transcript-update");
    const Stats stats =
        read_stats(prepared->folder / "com.harrowmint.ostrel" / "logs" / "stt-stats.log");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int owner = -1;
        for (int q = 0; q < kQuestions; ++q) {
            if (ends[q] <= lines[i]) owner = q;
        }
        if (owner >= 0) latencies[owner].push_back(seconds(lines[i] - ends[owner]));
    }

    Session result;
    std::vector<double> firsts;
    std::size_t final_index = 0;
    for (int q = 0; q < kQuestions; ++q) {
        const auto& mine = latencies[q];
        // The statistics lines of the finals, in the same order as the lines.
        std::vector<double> audio;
        for (std::size_t k = 0; k < mine.size() && final_index < stats.final_audio.size(); ++k)
            audio.push_back(stats.final_audio[final_index++]);
        const bool covered = mine.size() == 1 && !audio.empty() && audio[0] >= question_seconds(q);
        result.covered += covered;
        if (!mine.empty()) firsts.push_back(mine[0]);
        std::printf("question %d (%.1f s): %zu final(s)%s, latency %s\n", q + 1,
                    question_seconds(q), mine.size(), covered ? " covering it" : "",
                    mine.empty() ? "none" : (std::to_string(mine[0]) + " s").c_str());
    }
    result.dropped = stats.dropped;
    result.median_latency = firsts.empty() ? 0.0 : median(firsts);
    result.max_latency = firsts.empty() ? 0.0 : *std::max_element(firsts.begin(), firsts.end());
    std::printf("result %.3f %.3f %.1f %d\n", result.median_latency, result.max_latency,
                result.dropped, result.covered);
    std::error_code ec;
    fs::remove_all(prepared->folder, ec);
    return 0;
}

// Runs a session in a process of its own; its result, or nothing.
std::optional<Session> session_process(const std::string& self, bool loaded, bool spinning) {
    std::vector<std::string> args = {self, "--session", loaded ? "loaded" : "idle"};
    std::vector<std::string> env = environment_with(
        spinning ? std::vector<std::string>{kRuntimeDefaultSpin} : std::vector<std::string>{});
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const fs::path out =
        fs::temp_directory_path() / ("ostrel-questions-" + std::to_string(getpid()) + ".out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the session process failed\n");
        return std::nullopt;
    }
    std::ifstream in(out);
    std::optional<Session> result;
    for (std::string line; std::getline(in, line);) {
        std::printf("  %s\n", line.c_str());
        std::istringstream words(line);
        std::string first;
        Session s;
        if (words >> first && first == "result" &&
            words >> s.median_latency >> s.max_latency >> s.dropped >> s.covered) {
            result = s;
        }
    }
    std::error_code ec;
    fs::remove(out, ec);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--session") {
        return run_session(std::string(argv[2]) == "loaded");
    }
    std::string out = "bench_questions_results.txt";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--out") out = argv[i + 1];
    }
    std::error_code ec;
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec) return 2;

    struct Condition {
        const char* name;
        bool loaded;
        bool spinning;
    };
    const Condition conditions[] = {{"idle", false, false},
                                    {"loaded", true, false},
                                    {"loaded, spinning engine (before)", true, true}};
    std::vector<Session> sessions;
    for (const auto& c : conditions) {
        std::printf("%s session:\n", c.name);
        std::fflush(stdout);
        auto session = session_process(self, c.loaded, c.spinning);
        if (!session) return 2;
        sessions.push_back(*session);
    }

    Report report;
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    report.add(
        "ten questions of 1.5-3 s, 10-15 s apart; synthetic base.en-sized model; "
        "loaded = %ld busy processes",
        processors);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const Session& s = sessions[i];
        report.add(
            "%s: %d of %d questions with one final covering them, %.1f s of audio "
            "dropped, end of speech to transcript-update median %.3f s (max %.3f s)",
            conditions[i].name, s.covered, kQuestions, s.dropped, s.median_latency, s.max_latency);
    }
    const double ratio = sessions[1].median_latency / std::max(sessions[0].median_latency, 1e-9);
    const bool all_covered = sessions[0].covered == kQuestions && sessions[1].covered == kQuestions;
    const bool none_dropped = sessions[0].dropped == 0.0 && sessions[1].dropped == 0.0;
    const bool latency_ok = ratio <= kLoadedAllowance;
    report.add(
        "loaded / idle latency: %.2f (goal at most %.1f: %s); spinning engine loaded / idle: "
        "%.2f",
        ratio, kLoadedAllowance, latency_ok ? "met" : "MISSED",
        sessions[2].median_latency / std::max(sessions[0].median_latency, 1e-9));
    report.add("every question one covering final, idle and loaded: %s; no audio dropped: %s",
               all_covered ? "met" : "MISSED", none_dropped ? "met" : "MISSED");
    report.finish(out);
    return all_covered && none_dropped && latency_ok ? 0 : 1;
}
