/*
 * Serves the shell's page and stylesheet from one root directory. start admits a URL, reads the
 * file it names up to a size limit and labels its type, answering nullopt for a refused URL or a
 * failed read.
 */
#include "NorvaleJP/shell/ShellScheme.h"

#include <exception>

#include "core/files/BoundedRead.h"
#include "core/shell/ShellURL.h"

namespace norvale {

namespace {

constexpr std::string_view kPrefix = "norvale-jp-shell://bundle/";

}  // namespace

ShellScheme::ShellScheme(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<SchemeResource> ShellScheme::start(const SchemeRequest& request) const {
  // This test must stay ahead of the substr, which throws on a URL shorter than the prefix and
  // stands outside the try.
  if (!shellURL(request.url, ShellURLUse::resource)) return std::nullopt;
  // The test above leaves exactly "/index.html" or "/shell.css" as the path.
  std::string name = request.url.substr(kPrefix.size());
  try {
    auto bytes = files::readFileBounded(root_ / name, kFileLimit);
    bool html = name.ends_with("html");
    return SchemeResource{html ? "text/html" : "text/css", std::move(bytes)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

URLSchemeRegistration ShellScheme::registration() const {
  // The handler owns a copy, so it still works after this object is gone.
  ShellScheme copy = *this;
  return {kScheme, [copy](const SchemeRequest& request) { return copy.start(request); }};
}

}  // namespace norvale
