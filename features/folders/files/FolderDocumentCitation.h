#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "features/folders/files/FolderCitationState.h"

namespace norvale {

// One passage of a folder document that an AI answer cites, validated from
// the service's eight-key citation object: which document, at which
// revision and generation, where (page, character range), whether the
// source still exists in that form, and the quoted excerpt. Gives the short
// label and the text the chat shows for it. Construction throws
// FolderFilesFailure::invalidResponse for a citation that breaks any rule.
// An immutable value; any thread.
class FolderDocumentCitation {
 public:
  explicit FolderDocumentCitation(const nlohmann::json& object);

  const std::string& id() const { return id_; }
  const std::string& document() const { return document_; }
  FolderCitationState citationState() const { return state_; }
  // The state as the service names it: "AVAILABLE", "STALE" or
  // "SOURCE_DELETED".
  std::string_view state() const { return wireName(state_); }
  std::int64_t revision() const { return revision_; }
  std::int64_t generation() const { return generation_; }
  const std::optional<std::int64_t>& page() const { return page_; }
  std::int64_t start() const { return start_; }
  std::int64_t end() const { return end_; }
  // Absent exactly for "SOURCE_DELETED".
  const std::optional<std::string>& excerpt() const { return excerpt_; }

  // "資料の参照元", then " · 12ページ" and " · 更新前の版" / " · 削除済み".
  std::string label() const;
  std::string displayText() const;

 private:
  std::string id_;
  std::string document_;
  FolderCitationState state_ = FolderCitationState::available;
  std::int64_t revision_ = 0;
  std::int64_t generation_ = 0;
  std::optional<std::int64_t> page_;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  std::optional<std::string> excerpt_;
};

}  // namespace norvale
