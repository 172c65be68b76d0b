/*
 * Carries each script message from the page to Application::dispatch and carries the command's
 * answer back. handle_bridge_message checks that the window shows its own page and reads id, cmd
 * and args or bytes. It wraps the reply in a shared PendingReply whose Responder may be called
 * from any thread. send lets only the first answer through and delivers it on the main thread as
 * {id, ok, value} or {id, ok, error}. The PendingReply is also deleted on the main thread,
 * whichever thread drops the last reference.
 */
#include "shell/bridge.hpp"

#include <atomic>
#include <cmath>
#include <memory>

#include "shell/application.hpp"
#include "shell/main_thread.hpp"
#include "shell/web_window.hpp"

namespace ostrel::shell {
namespace {

// One call waiting for its answer. Released on the main thread only, since
// the reply and the script context are WebKit objects.
struct PendingReply {
    // Holds its own reference, taken in make_pending and dropped by the destructor.
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    Json id;
    // Set by the first send; later resolve or reject calls find it already true and do nothing.
    std::atomic<bool> answered{false};

    ~PendingReply() {
        if (reply != nullptr) webkit_script_message_reply_unref(reply);
        if (context != nullptr) g_object_unref(context);
    }
};

std::shared_ptr<PendingReply> make_pending(WebKitScriptMessageReply* reply, JSCContext* context,
                                           Json id) {
    auto* pending = new PendingReply;
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = JSC_CONTEXT(g_object_ref(context));
    pending->id = std::move(id);
    // The deleter, not the destructor, picks the thread: a worker that drops the last copy posts
    // the delete to the main thread.
    return std::shared_ptr<PendingReply>(pending, [](PendingReply* p) {
        if (on_main_thread()) {
            delete p;
        } else {
            post_to_main([p] { delete p; });
        }
    });
}

void send(const std::shared_ptr<PendingReply>& pending, Json answer) {
    if (pending->answered.exchange(true)) return;  // a call is answered once
    // The error handler replaces invalid UTF-8 instead of throwing, so any answer can be
    // serialized. The lambda copies the shared pointer, which keeps the reply alive until a posted
    // delivery runs.
    auto deliver = [pending, text = answer.dump(-1, ' ', false, Json::error_handler_t::replace)] {
        JSCValue* value = jsc_value_new_from_json(pending->context, text.c_str());
        // A null value means the script context did not accept the text as JSON, and the page gets
        // an error instead of a value.
        if (value == nullptr) {
            webkit_script_message_reply_return_error_message(pending->reply,
                                                             "The answer is not valid JSON");
            return;
        }
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
    };
    if (on_main_thread()) {
        deliver();
    } else {
        post_to_main(std::move(deliver));
    }
}

Responder make_responder(const std::shared_ptr<PendingReply>& pending) {
    Responder responder;
    responder.resolve = [pending](Json value) {
        Json answer = Json::object();
        // The id is echoed so the page can match this answer to its call.
        answer["id"] = pending->id;
        answer["ok"] = true;
        answer["value"] = std::move(value);
        send(pending, std::move(answer));
    };
    responder.reject = [pending](std::string error) {
        Json answer = Json::object();
        answer["id"] = pending->id;
        answer["ok"] = false;
        answer["error"] = std::move(error);
        send(pending, std::move(answer));
    };
    return responder;
}

// The property as a JSC value, or null when it is missing or undefined.
JSCValue* property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    // An undefined property is unreferenced and reported as null, so callers test one condition
    // for a missing value.
    if (value != nullptr && jsc_value_is_undefined(value)) {
        g_object_unref(value);
        return nullptr;
    }
    return value;
}

Result<Json> to_json(JSCValue* value) {
    char* text = jsc_value_to_json(value, 0);
    if (text == nullptr) return std::unexpected(std::string("The arguments are not JSON"));
    // Parsing without exceptions yields a discarded value on bad input, which becomes the same
    // error as a failed conversion.
    Json parsed = Json::parse(text, nullptr, false);
    g_free(text);
    if (parsed.is_discarded()) return std::unexpected(std::string("The arguments are not JSON"));
    return parsed;
}

// The call's arguments: the JSON object, or the raw bytes.
Result<CommandArgs> read_args(JSCValue* args, JSCValue* bytes) {
    // Bytes take precedence, so args is ignored when both are present. Every item must be an
    // unsigned integer up to 255: [0, 255] gives two bytes, while 256, -1 or 1.5 reject the whole
    // call.
    if (bytes != nullptr) {
        auto list = to_json(bytes);
        if (!list) return std::unexpected(list.error());
        std::vector<unsigned char> out;
        if (!list->is_array()) return std::unexpected(std::string("The bytes are not a list"));
        for (const auto& item : *list) {
            if (!item.is_number_unsigned() || item.get<unsigned>() > 255) {
                return std::unexpected(std::string("The bytes are not byte values"));
            }
            out.push_back(static_cast<unsigned char>(item.get<unsigned>()));
        }
        return CommandArgs(std::move(out));
    }
    // A missing or null args becomes an empty object.
    if (args == nullptr || jsc_value_is_null(args)) return CommandArgs(Json::object());
    auto parsed = to_json(args);
    if (!parsed) return std::unexpected(parsed.error());
    return CommandArgs(std::move(*parsed));
}

}  // namespace

void handle_bridge_message(Application& app, WebWindow& window, JSCValue* message,
                           WebKitScriptMessageReply* reply) {
    // Only the application's own page reaches the native side, not a site
    // the view may have been navigated to.
    if (!window.shows_own_page()) {
        webkit_script_message_reply_return_error_message(
            reply, "Commands are accepted only from the application's own page");
        return;
    }
    // These early errors go straight to the reply because no id has been read yet to build an
    // answer.
    if (message == nullptr || !jsc_value_is_object(message)) {
        webkit_script_message_reply_return_error_message(reply, "Malformed command call");
        return;
    }
    JSCValue* id_value = property(message, "id");
    JSCValue* cmd_value = property(message, "cmd");
    JSCValue* args_value = property(message, "args");
    JSCValue* bytes_value = property(message, "bytes");
    // Each property read above holds a reference; release drops all of them on every exit path
    // after this point.
    auto release = [&] {
        for (JSCValue* v : {id_value, cmd_value, args_value, bytes_value}) {
            if (v != nullptr) g_object_unref(v);
        }
    };
    const bool well_formed = id_value != nullptr && jsc_value_is_number(id_value) &&
                             cmd_value != nullptr && jsc_value_is_string(cmd_value);
    if (!well_formed) {
        release();
        webkit_script_message_reply_return_error_message(reply, "Malformed command call");
        return;
    }
    const double number = jsc_value_to_double(id_value);
    // An integral id from 0 to below 2^53, where doubles hold every integer exactly, is stored as
    // an unsigned integer, so an id of 7 is written back as 7 rather than 7.0. Any other number is
    // echoed as a double.
    Json id = (std::isfinite(number) && number >= 0 && number == std::floor(number) &&
               number < 9007199254740992.0)
                  ? Json(static_cast<std::uint64_t>(number))
                  : Json(number);
    char* cmd = jsc_value_to_string(cmd_value);
    CommandRequest request;
    request.name = cmd != nullptr ? cmd : "";
    g_free(cmd);

    // The pending reply is made before the arguments are read so that bad arguments are answered
    // through the responder, with the call's id, like any other command error.
    auto pending = make_pending(reply, jsc_value_get_context(message), std::move(id));
    request.responder = make_responder(pending);
    request.window = &window;
    request.app = &app;

    auto args = read_args(args_value, bytes_value);
    // Argument reading has finished with the JSC values, so they are released before dispatch.
    release();
    if (!args) {
        request.responder.reject(args.error());
        return;
    }
    request.args = std::move(*args);
    app.dispatch(std::move(request));
}

}  // namespace ostrel::shell
