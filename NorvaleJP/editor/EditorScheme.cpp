#include "NorvaleJP/editor/EditorScheme.h"

#include <exception>
#include <string_view>
#include <utility>

#include "core/files/BoundedRead.h"

namespace norvale {

namespace {

// The two URLs served, compared whole: nothing is decoded or case-folded,
// so a port, query, fragment, user or password, another host or another
// path never matches.
constexpr std::string_view kPageURL = "norvale-jp-editor://bundle/index.html";
constexpr std::string_view kStyleURL = "norvale-jp-editor://bundle/editor.css";

}  // namespace

EditorScheme::EditorScheme(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<SchemeResource> EditorScheme::start(const SchemeRequest& request) const {
  const char* name = nullptr;
  if (request.url == kPageURL) name = "index.html";
  if (request.url == kStyleURL) name = "editor.css";
  if (name == nullptr) return std::nullopt;
  try {
    auto bytes = files::readFileBounded(root_ / name, kFileLimit);
    bool html = std::string_view(name).ends_with("html");
    return SchemeResource{html ? "text/html" : "text/css", std::move(bytes)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

URLSchemeRegistration EditorScheme::registration() const {
  EditorScheme copy = *this;
  return {kScheme, [copy](const SchemeRequest& request) { return copy.start(request); }};
}

}  // namespace norvale
