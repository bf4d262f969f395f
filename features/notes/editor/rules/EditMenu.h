#pragma once

#include <string_view>
#include <vector>

namespace norvale {

// One item of the Edit menu: its title, the editing command it sends to the
// focused view, and its key with the primary modifier (and Shift when said).
struct EditMenuItem {
  std::string_view title;
  std::string_view command;  // "undo", "redo", "cut", "copy", "paste", "selectAll"
  char key;                  // lower-case letter
  bool shift = false;
  bool operator==(const EditMenuItem&) const = default;
};

// The application's Edit menu as data; the platform menu builds it and sends
// each command to the focused view. Any thread.
class EditMenu {
 public:
  EditMenu() = delete;

  static constexpr std::string_view title = "編集";
  // "取り消す", "やり直す", "カット", "コピー", "ペースト", "すべて選択", in
  // this order.
  static std::vector<EditMenuItem> make();
};

}  // namespace norvale
