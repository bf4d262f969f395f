#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// What a home search runs over: the whole workspace, or one folder (its
// canonical lower-case id and its name). An immutable value; any thread.
class SearchFolderScope {
 public:
  // No folder, empty label: the default scope.
  static SearchFolderScope workspace();
  // A folder: throws SearchFailure unless `folderID` is a canonical
  // lower-case UUID and validLabel(label).
  static SearchFolderScope folder(std::string folderID, std::string label);
  // Not empty, at most 500 Unicode scalars, no NUL.
  static bool validLabel(std::string_view label);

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
