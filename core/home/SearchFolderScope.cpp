/*
 * Turns a search scope into JSON in two forms, one with the folder's id and one with its label;
 * whether a folder id is set decides the kind in both.
 */
#include "core/home/SearchFolderScope.h"

#include <nlohmann/json.hpp>

namespace norvale {

SearchFolderScope SearchFolderScope::workspace() {
  return SearchFolderScope();
}

nlohmann::json SearchFolderScope::wire() const {
  if (folderID_) return {{"kind", "FOLDER"}, {"ids", nlohmann::json::array({*folderID_})}};
  return {{"kind", "WORKSPACE"}, {"ids", nlohmann::json::array()}};
}

nlohmann::json SearchFolderScope::projection(bool authorized) const {
  // Without authorisation the kind still says FOLDER and only the name is withheld.
  return {{"kind", folderID_ ? "FOLDER" : "WORKSPACE"},
          {"label", folderID_ && authorized ? label_ : std::string()}};
}

}  // namespace norvale
