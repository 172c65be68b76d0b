#pragma once
// Start-up options that only a test driver gives. They are honoured when the
// build allows automation (never a release build by default) and the program
// was started with --automation, as WebKitWebDriver starts it.

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// --server-base-url=<http or https origin>: the AI server the relay sends to
// in place of the built-in one (the end-to-end tests' local stand-in). The
// origin without a trailing slash, or nothing when the option is absent,
// malformed or not honoured.
std::optional<std::string> automation_server_base_url(const std::vector<std::string>& args,
                                                      bool automation_build);

// --model-base-url=<http or https address>: the model repository that missing
// model files are downloaded from in place of the built-in one (the
// end-to-end tests' local stand-in). The address may have a path; the file
// name is appended to it. The address ending in exactly one slash, or nothing
// when the option is absent, malformed (another scheme, no host, a query or
// a fragment) or not honoured.
std::optional<std::string> automation_model_base_url(const std::vector<std::string>& args,
                                                     bool automation_build);

// --allow-other-pages: the web view may go to pages that are not the
// application's (its navigation policy is not applied), for tests of what the
// application does when another page is in the view. False when the option is
// absent or not honoured.
bool automation_allows_other_pages(const std::vector<std::string>& args, bool automation_build);

}  // namespace ostrel
