/*
 * Serves each request for the application's own URI scheme from the embedded asset table.
 * register_asset_protocol gives WebKit the scheme, the serve callback and the AppContext as user
 * data. serve looks the request path up with answer_asset_request, using the context's content
 * security policy and script hashes. It then turns the answer's status, reason, content type,
 * headers and body into a WebKit response.
 */
#include "shell/asset_protocol.hpp"

#include <libsoup/soup.h>

#include "app_context/asset_table.hpp"
#include "shell/main_thread.hpp"

namespace ostrel::shell {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* context = static_cast<const AppContext*>(data);
    run_main_thread_callback([&] {
        const char* path = webkit_uri_scheme_request_get_path(request);
        // A request with no path is answered as if it asked for "/".
        AssetAnswer answer =
            answer_asset_request(context->assets, path != nullptr ? path : "/",
                                 context->content_security_policy, context->script_hashes);
        // The body moves to the heap so the GBytes can point at its characters without copying
        // them; the free function deletes the string when the last reference to the bytes is
        // dropped.
        auto* body = new std::string(std::move(answer.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
            body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                              answer.reason.c_str());
        webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
        // The headers replace all others, so Content-Type is among them.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : answer.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        // Each unref balances a reference created above; the memory stream keeps its own reference
        // to the bytes for as long as it needs them.
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    });
}

}  // namespace

void register_asset_protocol(WebKitWebContext* web_context, const AppContext& context) {
    // The null destroy notify means WebKit never frees the context. The const_cast is needed only
    // because the user-data parameter is a plain pointer.
    webkit_web_context_register_uri_scheme(web_context, context.scheme.c_str(), serve,
                                           const_cast<AppContext*>(&context), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, context.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context.scheme.c_str());
}

}  // namespace ostrel::shell
