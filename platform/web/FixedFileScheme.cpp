/*
 * Answers a request by walking the entries in order and returning the first whose URL equals the
 * request's, either from memory or through a bounded file read.
 */
#include "platform/web/FixedFileScheme.h"

#include <exception>

#include "base/files/BoundedRead.h"

namespace norvale {

FixedFileScheme::FixedFileScheme(std::string scheme, std::filesystem::path root,
                                 std::vector<Entry> entries, std::size_t fileLimit)
    : scheme_(std::move(scheme)),
      root_(std::move(root)),
      entries_(std::make_shared<const std::vector<Entry>>(std::move(entries))),
      fileLimit_(fileLimit) {}

std::optional<SchemeResource> FixedFileScheme::start(const SchemeRequest& request) const {
  for (const Entry& entry : *entries_) {
    if (request.url != entry.url) continue;
    // The pointer is tested, not the contents, so an empty text is still served and `file` is then
    // ignored.
    if (entry.text) {
      return SchemeResource{entry.mimeType,
                            std::vector<std::uint8_t>(entry.text->begin(), entry.text->end())};
    }
    try {
      return SchemeResource{entry.mimeType, files::readFileBounded(root_ / entry.file, fileLimit_)};
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

URLSchemeRegistration FixedFileScheme::registration() const {
  // The handler owns this copy and so can outlive the object; the entry list itself is shared.
  FixedFileScheme copy = *this;
  return {scheme_, [copy](const SchemeRequest& request) { return copy.start(request); }};
}

}  // namespace norvale
