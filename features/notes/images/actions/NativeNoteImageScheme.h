#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/web/WebViewConfiguration.h"

namespace norvale {

class NativeNoteImagePool;

// The "norvale-jp-note-image" handler through which the editor page loads a
// ready preview by its token: "norvale-jp-note-image://content/<token>" and
// nothing else, asked by a view showing the editor page, for a token the
// editor still maps to a pool entry for that view. Every refusal is the
// same error, so the page learns nothing of why. The bytes are copied into
// the answer and the pool's hold ends with it. Inactive until the editor
// attaches a pool and a resolver. Main thread.
class NativeNoteImageScheme {
 public:
  static constexpr char kScheme[] = "norvale-jp-note-image";
  static constexpr char kEditorPage[] = "norvale-jp-editor://bundle/index.html";

  // Token and the requesting view's identity → the pool entry, or none.
  using Resolve =
      std::function<std::optional<std::string>(const std::string& token, std::uint64_t view)>;

  std::weak_ptr<NativeNoteImagePool> pool;
  Resolve resolve;

  // The token of an acceptable URL, or none.
  static std::optional<std::string> tokenOf(const std::string& url);
  std::optional<SchemeResource> start(const SchemeRequest& request) const;
};

}  // namespace norvale
