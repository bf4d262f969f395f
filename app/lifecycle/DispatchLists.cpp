/*
 * Answers which shell actions belong to which dispatch group by looking up traits in
 * ShellActionTable, so the table's rows are the single source.
 */
#include "app/lifecycle/DispatchLists.h"

#include "features/shell/rules/ShellActionTable.h"

namespace norvale {

namespace {

// An action without a row has no traits, so it gets false everywhere.
bool rowHas(std::string_view action, Trait trait) {
  const ShellActionRow* row = ShellActionTable::find(action);
  return row != nullptr && row->has(trait);
}

}  // namespace

bool DispatchLists::chatLayout(std::string_view action) {
  return rowHas(action, Trait::chatLayout);
}

bool DispatchLists::audioCloseNotice(std::string_view action) {
  return rowHas(action, Trait::audioCloseNotice);
}

const std::set<std::string, std::less<>>& DispatchLists::settingsActions() {
  // Built on the first call and kept, so callers may hold the reference. std::less<> allows
  // lookups by string_view without making a string.
  static const std::set<std::string, std::less<>> actions = [] {
    std::set<std::string, std::less<>> all;
    for (const ShellActionRow& row : ShellActionTable::rows())
      if (row.has(Trait::whileSettingsOpen)) all.emplace(row.action);
    return all;
  }();
  return actions;
}

bool DispatchLists::folderOpening(std::string_view action) {
  return rowHas(action, Trait::folderOpening);
}

bool DispatchLists::departureDeferral(std::string_view action, bool chatScopeIsMine) {
  // The chat over the user's own notes hands over its draft before a note
  // or the recipes screen replaces it.
  return rowHas(action, Trait::departsFolderChat) ||
         (chatScopeIsMine && rowHas(action, Trait::departsFolderChatWhenMine));
}

}  // namespace norvale
