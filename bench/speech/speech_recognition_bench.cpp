// The web view's speech recognition (a recognition session as the page's
// SpeechRecognition object runs it, continuous with interim results) beside
// the live pipeline, on a synthetic model with base.en's dimensions. Both
// listen to the scripted recording device fed at real-time pace, 20 ms per
// packet, so capture, segmenter and engine run as they do live.
//
//   bench_speech_recognition [--runs N] [--silence-seconds S] [--out FILE]
//
// 1. Latency: from the last packet of a spoken utterance to its final result
//    event, as the shell hands it to the page, against the reference of the
//    pipeline's transcript-update for the same audio; the two alternate run
//    by run so that both see the same machine load.
// 2. Listening to silence: CPU time of the whole process (the feeding thread
//    excluded) per second of audio during a session, beside the pipeline's,
//    against the reference of the segmenter alone on the same audio.
//
// Results are printed and written to FILE (default
// bench_speech_recognition_results.txt).

#include <cstdio>
#include <cstdlib>

#include "audio_pipeline/speech_recognizer.hpp"
#include "live_audio_bench.hpp"
#include "speech_service/speech_recognition_service.hpp"

namespace {

using namespace ostrel::bench;
using ostrel::Json;

// One recognition session on a paced device, as the page starts it.
class SpeechRun {
public:
    explicit SpeechRun(BenchApp& app) : app_(app) {
        ostrel::PipelineServices services;
        services.audio = device.backend;
        services.load_recognizer = [this](const fs::path& path) {
            auto engine = ostrel::load_engine_recognizer(path);
            std::lock_guard lock(mutex_);
            loaded_ = true;
            changed_.notify_all();
            return engine;
        };
        service_ = std::make_unique<ostrel::SpeechRecognitionService>(
            app, [&app](const Json& event) { app.emit(ostrel::kSpeechRecognitionEvent, event); },
            std::move(services));
    }
    ~SpeechRun() { service_->shutdown(std::chrono::minutes(2)); }

    // Starts the session and waits until its model is loaded.
    bool start() {
        app_.clear();
        ostrel::RecognitionRequest request;
        request.session = 1;
        request.lang = "en-US";
        request.continuous = true;
        request.interim_results = true;
        if (auto started = service_->start(request); !started) {
            std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
            return false;
        }
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 120s, [&] { return loaded_; });
    }

    PacedDevice device;

private:
    BenchApp& app_;
    std::unique_ptr<ostrel::SpeechRecognitionService> service_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool loaded_ = false;
};

bool is_final_result(const Json& event) {
    return event.value("type", "") == "result" && event["results"].size() == 1 &&
           event["results"][0]["isFinal"] == true;
}

}  // namespace

int main(int argc, char** argv) {
    const auto prepared = prepare_bench(argc, argv, "speech_recognition");
    if (!prepared) return 2;
    const int runs = prepared->runs;
    const double silence_seconds = prepared->silence_seconds;
    const fs::path work = prepared->folder;
    BenchApp app(prepared->resources());

    // The utterance: 0.5 s of silence, 2.5 s of speech, and silence after it.
    const auto lead = std::vector<float>(kRate / 2, 0.0f);
    const auto speech = make_speech(2.5);

    // 1. Latency of a final result, alternating with the pipeline's line.
    std::vector<double> speech_latency;
    std::vector<double> pipeline_latency;
    for (int i = 0; i < runs; ++i) {
        {
            PipelineRun run(app);
            if (!run.start()) return 2;
            const auto took = utterance_latency(run.device, app, lead, speech, "transcript-update",
                                                [](const Json&) { return true; });
            if (!took) {
                std::fprintf(stderr, "no transcript-update within two minutes\n");
                return 2;
            }
            pipeline_latency.push_back(*took);
        }
        {
            SpeechRun run(app);
            if (!run.start()) return 2;
            const auto took =
                utterance_latency(run.device, app, lead, speech,
                                  std::string(ostrel::kSpeechRecognitionEvent), is_final_result);
            if (!took) {
                std::fprintf(stderr, "no final result within two minutes\n");
                return 2;
            }
            speech_latency.push_back(*took);
        }
        std::printf("run %d: final result %.3f s, pipeline transcript-update %.3f s\n", i + 1,
                    speech_latency.back(), pipeline_latency.back());
    }

    // 2. Listening to silence.
    const std::vector<float> settle(kRate, 0.0f);
    const std::vector<float> silence(static_cast<std::size_t>(silence_seconds * kRate), 0.0f);
    double speech_cpu = 0.0;
    double pipeline_cpu = 0.0;
    {
        SpeechRun run(app);
        if (!run.start()) return 2;
        run.device.play(settle);
        speech_cpu = listening_cpu(run.device, silence);
    }
    {
        PipelineRun run(app);
        if (!run.start()) return 2;
        run.device.play(settle);
        pipeline_cpu = listening_cpu(run.device, silence);
    }
    const double segmenter_cpu = segmenter_cpu_seconds(silence_seconds);

    const double speech_median = median(speech_latency);
    const double pipeline_median = median(pipeline_latency);
    Report report;
    auto add = [&](const char* format, auto... values) { report.add(format, values...); };
    add("speech recognition benchmark: synthetic base.en-sized model, %d runs", runs);
    add("final result latency (end of speech to the final result event), median: %.3f s",
        speech_median);
    add("reference: pipeline transcript-update latency of the same audio, median: %.3f s",
        pipeline_median);
    add("final result / transcript-update: %.2f", speech_median / pipeline_median);
    add("listening to %.0f s of silence in a session: %.3f ms CPU per second of audio",
        silence_seconds, speech_cpu * 1000.0 / silence_seconds);
    add("listening to silence in the pipeline: %.3f ms CPU per second of audio",
        pipeline_cpu * 1000.0 / silence_seconds);
    add("reference: segmenter alone %.4f ms CPU per second of audio",
        segmenter_cpu * 1000.0 / silence_seconds);
    add("session / pipeline: %.2f; session / segmenter alone: %.1f",
        speech_cpu / std::max(pipeline_cpu, 1e-9), speech_cpu / std::max(segmenter_cpu, 1e-9));
    report.finish(prepared->out);

    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
