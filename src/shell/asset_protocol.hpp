#pragma once
// The page's origin: our own URI scheme serving the embedded asset table.

#include <webkit2/webkit2.h>

#include "app_context/app_context.hpp"

namespace ostrel::shell {

// Registers the context's scheme on the web context, as a secure and
// CORS-enabled origin (so local storage, crypto.subtle and getUserMedia
// work). The context must outlive the web context.
void register_asset_protocol(WebKitWebContext* web_context, const AppContext& context);

}  // namespace ostrel::shell
