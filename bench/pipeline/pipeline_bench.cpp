// The live pipeline end to end, from captured packets to transcript events,
// on a synthetic model with base.en's dimensions (its crafted weights print a
// fixed text, so every recognition decodes the same tokens). The audio comes
// from the scripted audio endpoint at real-time pace, 20 ms per packet, so the
// capture thread, the processing loop and the engine run as they do live.
//
//   bench_pipeline [--runs N] [--silence-seconds S] [--out FILE]
//
// 1. Latency: from the last packet of a spoken utterance to its
//    transcript-update, against the reference of one direct final
//    recognition of the same utterance measured in the same run. The rest is
//    the end-of-speech wait (33 silent frames, 0.66 s) plus polling.
// 2. Listening to silence: CPU time of the processing thread (and of the
//    whole process, the feeding thread excluded) per second of audio, against
//    the reference of the segmenter alone on the same audio.
//
// Results are printed and written to FILE (default bench_pipeline_results.txt).

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "live_audio_bench.hpp"
#include "stt_engine/stt_engine.hpp"

namespace {

using namespace ostrel::bench;

// The recognition time of the last final line in the statistics file.
double last_final_seconds(const fs::path& log_folder) {
    std::ifstream file(log_folder / "stt-stats.log");
    double found = 0.0;
    for (std::string line; std::getline(file, line);) {
        const auto at = line.find("infer=");
        if (line.rfind("final ", 0) == 0 && at != std::string::npos) {
            found = std::atof(line.c_str() + at + 6) / 1000.0;
        }
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    const auto prepared = prepare_bench(argc, argv, "pipeline");
    if (!prepared) return 2;
    const int runs = prepared->runs;
    const double silence_seconds = prepared->silence_seconds;
    const fs::path work = prepared->folder;
    BenchApp app(prepared->resources());

    // The utterance: 0.5 s of silence, 2.5 s of speech, and silence after it.
    const auto lead = std::vector<float>(kRate / 2, 0.0f);
    const auto speech = make_speech(2.5);
    const auto tail = std::vector<float>(kPacket * 10, 0.0f);

    // Reference: a direct final recognition of what the segmenter cuts (the
    // pre-roll, the speech and 10 frames of silence), alternating with the
    // pipeline runs so that both see the same machine load.
    auto engine = ostrel::SttEngine::create(prepared->model());
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().c_str());
        return 2;
    }
    const int threads = engine->n_threads();
    std::vector<float> cut(kPacket * 12, 0.0f);
    cut.insert(cut.end(), speech.begin(), speech.end());
    cut.insert(cut.end(), tail.begin(), tail.end());

    // 1. Latency of a final line.
    std::vector<double> direct;
    std::vector<double> latency;
    std::vector<double> inside;
    for (int i = 0; i < runs; ++i) {
        const auto began = Clock::now();
        ostrel::Result<std::string> text;
        // On a thread of its own, as the pipeline's processing thread runs it.
        std::thread([&] { text = engine->transcribe(cut, "", true); }).join();
        direct.push_back(seconds(Clock::now() - began));
        if (!text || text->empty()) {
            std::fprintf(stderr, "the reference recognition gave no text\n");
            return 2;
        }

        PipelineRun run(app);
        if (!run.start()) return 2;
        // Keep the silence coming until the line arrives.
        const auto took = utterance_latency(run.device, app, lead, speech, "transcript-update",
                                            [](const ostrel::Json&) { return true; });
        if (!took) {
            std::fprintf(stderr, "no transcript-update within two minutes\n");
            return 2;
        }
        latency.push_back(*took);
        inside.push_back(last_final_seconds(work / "com.harrowmint.ostrel" / "logs"));
        std::printf(
            "run %d: latency %.3f s (recognition in the pipeline %.3f s), direct "
            "recognition %.3f s\n",
            i + 1, latency.back(), inside.back(), direct.back());
    }

    // 2. Listening to silence.
    double thread_cpu = 0.0;
    double process_cpu = 0.0;
    {
        PipelineRun run(app);
        if (!run.start()) return 2;
        run.device.play(std::vector<float>(kRate, 0.0f));  // settle
        const clockid_t loop_clock = run.processing_clock();
        const double loop_before = cpu_seconds(loop_clock);
        process_cpu = listening_cpu(
            run.device,
            std::vector<float>(static_cast<std::size_t>(silence_seconds * kRate), 0.0f));
        thread_cpu = cpu_seconds(loop_clock) - loop_before;
    }
    const double segmenter_cpu = segmenter_cpu_seconds(silence_seconds);

    const double latency_median = median(latency);
    const double direct_median = median(direct);
    Report report;
    auto add = [&](const char* format, auto... values) { report.add(format, values...); };
    add("pipeline benchmark: synthetic base.en-sized model, %d engine threads, %d runs", threads,
        runs);
    add("final line latency (end of speech to transcript-update), median: %.3f s", latency_median);
    add("reference: direct final recognition of the same utterance, median: %.3f s", direct_median);
    add("of which the final recognition inside the pipeline, median: %.3f s", median(inside));
    add("latency / reference: %.2f", latency_median / direct_median);
    add("latency beyond the recognition: %.3f s (end-of-speech wait 0.660 s + polling)",
        latency_median - direct_median);
    add("listening to %.0f s of silence: processing thread %.3f ms CPU per second of audio",
        silence_seconds, thread_cpu * 1000.0 / silence_seconds);
    add("listening to silence: whole process %.3f ms CPU per second of audio",
        process_cpu * 1000.0 / silence_seconds);
    add("reference: segmenter alone %.4f ms CPU per second of audio",
        segmenter_cpu * 1000.0 / silence_seconds);
    add("processing thread / segmenter alone: %.1f", thread_cpu / std::max(segmenter_cpu, 1e-9));
    report.finish(prepared->out);

    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
