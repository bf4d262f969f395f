#include "features/notes/images/actions/NativeNoteImageScheme.h"

#include <string_view>

#include "features/notes/images/actions/NativeNoteImagePool.h"

namespace norvale {

std::optional<std::string> NativeNoteImageScheme::tokenOf(const std::string& url) {
  // The exact text: any port, query, fragment, user, escape, other host or
  // case makes it differ.
  constexpr std::string_view prefix = "norvale-jp-note-image://content/";
  if (url.size() != prefix.size() + 64 || url.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  const std::string token = url.substr(prefix.size());
  for (const char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return token;
}

std::optional<SchemeResource> NativeNoteImageScheme::start(const SchemeRequest& request) const {
  const std::optional<std::string> token = tokenOf(request.url);
  if (!token || request.pageURL != kEditorPage) return std::nullopt;
  const std::shared_ptr<NativeNoteImagePool> held = pool.lock();
  if (!held || !resolve) return std::nullopt;
  const std::optional<std::string> owner = resolve(*token, request.view);
  if (!owner) return std::nullopt;
  std::optional<NativeNoteImagePool::Acquired> acquired = held->acquire(*token, *owner);
  if (!acquired) return std::nullopt;
  // The engine is answered at once with a copy, so the load is finished
  // here and its hold ends now.
  SchemeResource resource{"image/png", *acquired->bytes};
  acquired->release();
  return resource;
}

}  // namespace norvale
