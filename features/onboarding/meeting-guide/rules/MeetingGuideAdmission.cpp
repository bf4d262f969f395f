/*
 * Decides by exact comparison, without any state, which page messages and navigations are
 * accepted; whatever passes no check is ignored or refused.
 */
#include "features/onboarding/meeting-guide/rules/MeetingGuideAdmission.h"

#include <nlohmann/json.hpp>

namespace norvale {

MeetingGuideAdmission::Message MeetingGuideAdmission::admit(bool webViewCurrent,
                                                            std::string_view viewURI,
                                                            std::string_view indexURI,
                                                            const nlohmann::json* body) {
  // An empty index URI would equal the empty URI of a view that shows no page, so it is ruled out
  // before the comparison.
  if (!webViewCurrent || indexURI.empty() || viewURI != indexURI) return Message::ignored;
  if (body == nullptr || !body->is_string()) return Message::ignored;
  const std::string& text = body->get_ref<const std::string&>();
  if (text == "ready") return Message::ready;
  if (text == "finish") return Message::finish;
  if (text == "unavailable") return Message::unavailable;
  return Message::ignored;
}

bool MeetingGuideAdmission::allowNavigation(bool mainFrame, bool newWindow, bool download,
                                            std::string_view url, std::string_view indexURI) {
  if (newWindow || download || url.empty()) return false;
  // The index may load in the main frame alone; a subframe asking for it is refused and gets just
  // the two about: documents.
  if (mainFrame) return !indexURI.empty() && url == indexURI;
  return url == "about:blank" || url == "about:srcdoc";
}

}  // namespace norvale
