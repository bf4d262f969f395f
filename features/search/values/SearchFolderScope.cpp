#include "features/search/values/SearchFolderScope.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/text/UnicodeText.h"
#include "features/search/values/SearchFailure.h"

namespace norvale {

SearchFolderScope SearchFolderScope::workspace() {
  return SearchFolderScope();
}

SearchFolderScope SearchFolderScope::folder(std::string folderID, std::string label) {
  if (!crypto::UUID::isCanonical(folderID) || !validLabel(label)) throw SearchFailure();
  SearchFolderScope scope;
  scope.folderID_ = std::move(folderID);
  scope.label_ = std::move(label);
  return scope;
}

bool SearchFolderScope::validLabel(std::string_view label) {
  if (label.empty() || label.find('\0') != std::string_view::npos) return false;
  const auto count = unicodeScalarCount(label);
  return count && *count <= 500;
}

nlohmann::json SearchFolderScope::wire() const {
  if (folderID_) return {{"kind", "FOLDER"}, {"ids", nlohmann::json::array({*folderID_})}};
  return {{"kind", "WORKSPACE"}, {"ids", nlohmann::json::array()}};
}

nlohmann::json SearchFolderScope::projection(bool authorized) const {
  return {{"kind", folderID_ ? "FOLDER" : "WORKSPACE"},
          {"label", folderID_ && authorized ? label_ : std::string()}};
}

}  // namespace norvale
