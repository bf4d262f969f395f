#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// What a shell URL is tested for: the page itself (a frame that posts a
// message, a page load or navigation), or a resource the shell scheme
// serves (the page or its style sheet).
enum class ShellURLUse { page, resource };

// True only for "norvale-jp-shell://bundle/index.html", and with
// ShellURLUse::resource also for "norvale-jp-shell://bundle/shell.css":
// scheme, host and path compared exactly and case-sensitively, and no port
// (not even an empty or zero one), query, fragment, user or password. False
// for an absent URL. The URL comes from the web view and is not trusted to
// be well formed. Stateless; callable from any thread.
bool shellURL(std::optional<std::string_view> url, ShellURLUse use);

}  // namespace norvale
