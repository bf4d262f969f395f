#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace norvale {

// Which messages and navigations of the guide's web view count. The web
// engine names no frame, so the page's identity comes from the web view and
// its URI, never from the message. Pure.
struct MeetingGuideAdmission {
  enum class Message { ready, finish, unavailable, ignored };

  static Message admit(bool webViewCurrent, std::string_view viewURI, std::string_view indexURI,
                       const nlohmann::json* body);
  static bool allowNavigation(bool mainFrame, bool newWindow, bool download, std::string_view url,
                              std::string_view indexURI);
};

}  // namespace norvale
