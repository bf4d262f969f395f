#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// True only for the editor page itself: scheme "norvale-jp-editor", host
// "bundle", path "/index.html", and no port, query, fragment, user or
// password, all compared exactly and case-sensitively; false for an absent
// URL. The pane host admits navigations, page loads and messages only for
// this page. The URL comes from the web view; it is not trusted to be
// well formed. Stateless; callable from any thread.
bool editorURL(std::optional<std::string_view> url);

}  // namespace norvale
