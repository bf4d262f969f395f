/*
 * Answers the panel's page requests from a fixed table of URLs; the request's own text is compared
 * but never used to build a path.
 */
#include "NorvaleJP/audiopanel/AudioPanelScheme.h"

#include <array>
#include <exception>
#include <string_view>

#include "core/files/BoundedRead.h"

namespace norvale {

namespace {

struct Served {
  std::string_view url;
  std::string_view file;
  std::string_view mimeType;
};

constexpr std::array<Served, 2> kServed{{
    {"norvale-jp-audio://bundle/index.html", "index.html", "text/html"},
    {"norvale-jp-audio://bundle/audio.css", "audio.css", "text/css"},
}};

}  // namespace

AudioPanelScheme::AudioPanelScheme(std::filesystem::path root) : root_(std::move(root)) {}

// The whole URL must match, so "index.html?x" finds nothing. An unknown URL and a failed or
// oversized read both give nullopt.
std::optional<SchemeResource> AudioPanelScheme::start(const SchemeRequest& request) const {
  for (const Served& served : kServed) {
    if (request.url != served.url) continue;
    try {
      auto bytes = files::readFileBounded(root_ / served.file, kFileLimit);
      return SchemeResource{std::string(served.mimeType), std::move(bytes)};
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

URLSchemeRegistration AudioPanelScheme::registration() const {
  // The handler owns this copy, so it stays valid after the scheme object is gone.
  AudioPanelScheme copy = *this;
  return {kScheme, [copy](const SchemeRequest& request) { return copy.start(request); }};
}

}  // namespace norvale
