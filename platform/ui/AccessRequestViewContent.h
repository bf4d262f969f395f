#pragma once

#include <string>

namespace norvale {

// Everything the access view shows in one render: texts, visibility and
// enablement. Plain fields.
struct AccessRequestViewContent {
  std::string heading;
  std::string subtitle;
  std::string email;  // the account's e-mail, or "アカウントを確認しています…"
  std::string status;
  std::string primaryTitle;
  std::string inputLabel;
  std::string restartTitle;
  bool statusVisible = false;
  bool inputStackVisible = false;
  bool tokenVisible = false;
  bool codeVisible = false;
  bool privacyVisible = false;
  bool secondaryVisible = false;
  bool backVisible = false;
  bool restartVisible = false;
  bool fieldsAndChangeAccountEnabled = false;
  bool secondaryEnabled = false;
  bool backEnabled = false;
  bool restartEnabled = false;
  bool spinnerVisible = false;
  // A page change empties the fields the new page does not show and moves
  // the focus to the one it does.
  bool clearToken = false;
  bool clearCode = false;
  enum class Focus { none, token, code };
  Focus focus = Focus::none;

  bool operator==(const AccessRequestViewContent&) const = default;
};

}  // namespace norvale
