#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

// The frozen form of a multi-note selection: 1 ... 1000 distinct note ids,
// lower-case, sorted ascending. make() is the only way to build one. An
// immutable value.
class SelectedNoteSet {
 public:
  // The most notes a selection holds, shared with the live selection and its
  // wire rules.
  static constexpr std::size_t maximum = 1000;

  // Nothing unless `ids` holds 1 ... 1000 UUIDs in the hyphenated form (any
  // letter case) that stay distinct once lower-cased.
  static std::optional<SelectedNoteSet> make(const std::vector<std::string>& ids);

  const std::vector<std::string>& ids() const { return ids_; }
  bool operator==(const SelectedNoteSet&) const = default;

 private:
  explicit SelectedNoteSet(std::vector<std::string> ids) : ids_(std::move(ids)) {}
  std::vector<std::string> ids_;
};

}  // namespace norvale
