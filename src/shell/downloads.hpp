#pragma once
// Downloads started by the application's own page (the Markdown export):
// saved without a dialog into the Downloads folder under the page's file
// name, or a free numbered variant of it when that name is taken. Downloads
// started anywhere else are refused.

typedef struct _WebKitWebContext WebKitWebContext;

namespace ostrel::shell {

class Application;

void install_download_handler(WebKitWebContext* context, Application& app);

}  // namespace ostrel::shell
