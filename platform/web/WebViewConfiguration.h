#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/web/WebViewCompositing.h"

namespace norvale {

// One request a page made on a private URL scheme.
struct SchemeRequest {
  std::string url;  // the whole URL as the engine gives it
  // The page the requesting view shows now, as the engine gives it.
  std::string pageURL{};
  // Whatever identity the view's owner gave the view's handler; 0 unset.
  std::uint64_t view = 0;
};

// What a scheme handler answers for an allowed path: the bytes in one piece
// and their MIME type.
struct SchemeResource {
  std::string mimeType;
  std::vector<std::uint8_t> bytes;
};

// Answers one request on the scheme. nullopt finishes the request with an
// error; a handler answers nullopt for every URL outside its allowlist.
// Called on the main thread, synchronously within the engine's request.
using SchemeHandler = std::function<std::optional<SchemeResource>(const SchemeRequest&)>;

struct URLSchemeRegistration {
  std::string scheme;  // e.g. "norvale-jp-shell"
  SchemeHandler handler;
};

// Everything fixed at a web view's construction. The data store is always
// non-persistent; the views of one process may share it (pages of different
// schemes are different origins, so their storage stays apart), but each
// view's URL schemes, scripts, handlers and content world are its own.
struct WebViewConfiguration {
  // The private content world: user scripts, script-message handlers and page
  // function calls all live here, never in the page's own world.
  std::string contentWorldName;
  std::vector<URLSchemeRegistration> schemes;
  WebViewCompositing compositing = WebViewCompositing::engineDefault;
};

}  // namespace norvale
