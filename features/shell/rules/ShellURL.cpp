#include "features/shell/rules/ShellURL.h"

namespace norvale {

bool shellURL(std::optional<std::string_view> url, ShellURLUse use) {
  // Every component is fixed: the scheme, the host and the path must be
  // exactly these, and the port, query, fragment, user and password absent.
  // Nothing is percent-decoded or case-folded, so exactly one spelling of each
  // URL has those components; an empty "?", "#", ":" or "@" counts as present.
  if (!url) return false;
  if (*url == "norvale-jp-shell://bundle/index.html") return true;
  return use == ShellURLUse::resource && *url == "norvale-jp-shell://bundle/shell.css";
}

}  // namespace norvale
