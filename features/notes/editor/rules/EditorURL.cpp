#include "features/notes/editor/rules/EditorURL.h"

namespace norvale {

bool editorURL(std::optional<std::string_view> url) {
  // Every component is fixed: the scheme, the host and the path must be
  // exactly these, and the port, query, fragment, user and password absent.
  // Nothing is percent-decoded or case-folded, so exactly one spelling of a
  // URL has those components; an empty "?", "#", ":" or "@" counts as present.
  return url.has_value() && *url == "norvale-jp-editor://bundle/index.html";
}

}  // namespace norvale
