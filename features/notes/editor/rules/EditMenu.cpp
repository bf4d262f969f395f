#include "features/notes/editor/rules/EditMenu.h"

namespace norvale {

std::vector<EditMenuItem> EditMenu::make() {
  return {
      {"取り消す", "undo", 'z', false},  {"やり直す", "redo", 'z', true},
      {"カット", "cut", 'x', false},     {"コピー", "copy", 'c', false},
      {"ペースト", "paste", 'v', false}, {"すべて選択", "selectAll", 'a', false},
  };
}

}  // namespace norvale
