#include "features/shell/rules/ShellActionModule.h"

#include <set>
#include <string_view>

#include "features/folders/files/FolderFilesWire.h"
#include "features/shell/rules/ShellActionTable.h"

namespace norvale {

namespace {

void appendSet(std::string& text, std::string_view name,
               const std::set<std::string_view>& actions) {
  text += "export const ";
  text += name;
  text += " = new Set([\n";
  for (std::string_view action : actions) {
    text += "  \"";
    text += action;
    text += "\",\n";
  }
  text += "]);\n";
}

}  // namespace

std::string shellActionModule() {
  std::set<std::string_view> shell;
  std::set<std::string_view> folderText;
  for (const ShellActionRow& row : ShellActionTable::rows())
    (FolderFilesWire::textActions().contains(row.action) ? folderText : shell).insert(row.action);
  std::string text =
      "// The actions the page may post, one for each row of the application's\n"
      "// shell action table. Written by norvale_write_shell_actions from that\n"
      "// table (cmake --build <build> --target norvale_shell_actions_module);\n"
      "// a native test fails while the two differ. Do not edit by hand.\n\n"
      "// On the \"shell\" channel.\n";
  appendSet(text, "SHELL_ACTIONS", shell);
  text += "\n// On the \"folderFilesText\" channel.\n";
  appendSet(text, "FOLDER_TEXT_ACTIONS", folderText);
  return text;
}

}  // namespace norvale
