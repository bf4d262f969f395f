#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// What a home search runs over: the whole workspace, or one folder (its
// canonical lower-case id and its name). So far only the workspace scope is
// made here; folder scopes come with the scope picker. An immutable value;
// any thread.
class SearchFolderScope {
 public:
  // No folder, empty label: the default scope.
  static SearchFolderScope workspace();

  const std::optional<std::string>& folderID() const { return folderID_; }
  const std::string& label() const { return label_; }

  // {"kind": "FOLDER" | "WORKSPACE", "ids": [folderID] | []}
  nlohmann::json wire() const;
  // {"kind", "label"}: the label only for a folder and only when
  // `authorized`; the empty text otherwise.
  nlohmann::json projection(bool authorized) const;

  bool operator==(const SearchFolderScope&) const = default;

 private:
  SearchFolderScope() = default;

  std::optional<std::string> folderID_;
  std::string label_;
};

}  // namespace norvale
