#pragma once
// The native side of the command bridge: turns one script message of the
// page into a command request whose responder answers the page's promise.

#include <webkit2/webkit2.h>

namespace ostrel::shell {

class Application;
class WebWindow;

// Reads {id, cmd, args} from the message and hands the call to the
// application. The reply is answered exactly once, on the main thread, even
// when the command answers from a worker thread.
void handle_bridge_message(Application& app, WebWindow& window, JSCValue* message,
                           WebKitScriptMessageReply* reply);

}  // namespace ostrel::shell
