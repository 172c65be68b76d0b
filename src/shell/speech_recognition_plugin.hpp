#pragma once
// The web view's speech-recognition service. WebKitGTK has none of its own,
// so the shell brings it: a page script defines SpeechRecognition (also named
// webkitSpeechRecognition) for the application's own page, and this plug-in
// runs its sessions on the native recogniser.
//
// Used only by that script:
//   plugin:speech-recognition|start {session, lang, documentLang, continuous,
//       interimResults} -> null; the session's events then arrive as the
//       event "speech-recognition" (see speech_service/recognition_events.hpp)
//   plugin:speech-recognition|stop {session} -> null
//   plugin:speech-recognition|abort {session} -> null
// A page that navigates away or reloads, or dies with its web process, ends
// its session without events; the session's thread is waited for when the
// application ends.

#include <memory>

#include "shell/plugin.hpp"

namespace ostrel::shell {

std::unique_ptr<Plugin> speech_recognition_plugin();

}  // namespace ostrel::shell
