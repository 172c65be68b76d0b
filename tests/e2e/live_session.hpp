#pragma once
// The real application signed in to the AI server stand-in with a private
// PulseAudio daemon: a sink for the call (its default sink, whose sound the
// pipeline captures) and a microphone source that hears the same sound (the
// default source, which the web view's recogniser listens to). Spoken
// questions are played into the sink; the page's feed is watched from inside
// the page.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app_fixture.hpp"
#include "support/http_test_server.hpp"

namespace ostrel::testing {

// A spoken question as a sound file.
struct SpokenClip {
    std::string text;
    std::filesystem::path file;
    // How long the speech lasts (the clip ends with silence after it).
    std::chrono::milliseconds speech{0};
};

class LiveSessionTest : public DrivenAppTest {
protected:
    void SetUp() override;

    // Puts the question-printing synthetic model where the pipeline finds it.
    void install_model();
    // SetUp installs the model (set before it runs).
    bool model_at_start_ = true;
    // Skips the first-time shortcut set-up, stores the audio mode ("local",
    // "cloud" or "" for none), reloads, grants the microphone, signs in and
    // waits for the main screen.
    void open_main_screen(const std::string& audio_mode);
    // Start Session, "Start Anyway", and the listening label ("Listening (local)").
    void start_session(const std::string& listening_label);
    // Whether the web view has a speech-recognition service.
    bool has_speech_recognition();

    // From now on the page notes every transcript-update it receives, and when
    // each transcript line and each answer card appears in the feed (epoch ms).
    void watch_page();
    // {"updates": [{text, at}], "lines": [{text, at}], "cards": [{text, at}]}
    Json watched();

    // espeak-ng speech of text followed by 1.5 s of silence.
    SpokenClip make_clip(const std::string& text, int index);
    // Plays the clip into the call's sink; answers when its speech ended.
    std::chrono::system_clock::time_point play(const SpokenClip& clip);

    // The streams that programs record from the private sound server (not
    // the server's own modules), one a line.
    std::string recording_streams();

    std::string stats_log() const;
    std::size_t final_lines() const;
};

// Milliseconds since the epoch.
long long epoch_ms(std::chrono::system_clock::time_point t);

// A model repository's answer that sends a 20 MiB model in 4 KiB pieces,
// piece_delay apart, as a slow link does: a download of it lasts until
// something calls it off.
ScriptedResponse slow_model_answer(std::chrono::milliseconds piece_delay);

}  // namespace ostrel::testing
