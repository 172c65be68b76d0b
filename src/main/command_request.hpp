#pragma once
// One command call from the page, as the shell hands it to the dispatcher.

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "main/app_handle.hpp"

namespace ostrel {

// The arguments came as a JSON object, or as raw bytes.
using CommandArgs = std::variant<Json, std::vector<unsigned char>>;

// Answers the page's promise. Exactly one of the two is called, exactly once;
// either may be called from any thread (the shell carries the answer to the
// page on its own thread).
struct Responder {
    std::function<void(Json value)> resolve;
    std::function<void(std::string error)> reject;
};

struct CommandRequest {
    std::string name;                // compared byte for byte
    CommandArgs args;                // camelCase keys as the page sent them
    WindowHandle* window = nullptr;  // the calling window
    AppHandle* app = nullptr;        // the running application
    Responder responder;
};

}  // namespace ostrel
