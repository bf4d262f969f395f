/*
 * Maps an audience to its wire value and its label, and finds an audience again by comparing wire
 * values.
 */
#include "features/sharing/rules/PublicLinkAudience.h"

namespace norvale {

std::string_view rawValue(PublicLinkAudience audience) {
  switch (audience) {
    case PublicLinkAudience::privateOnly:
      return "PRIVATE";
    case PublicLinkAudience::workspace:
      return "WORKSPACE";
    case PublicLinkAudience::publicLink:
      return "PUBLIC";
  }
  // Reached only by a value outside the enum, which gives an empty view.
  return {};
}

std::optional<PublicLinkAudience> publicLinkAudience(std::string_view raw) {
  // Searches through rawValue(), so the spellings live in one place; "public" matches none and
  // gives nullopt.
  for (PublicLinkAudience audience : kPublicLinkAudiences) {
    if (rawValue(audience) == raw) return audience;
  }
  return std::nullopt;
}

std::string_view label(PublicLinkAudience audience) {
  switch (audience) {
    case PublicLinkAudience::privateOnly:
      return "招待した相手のみ";
    case PublicLinkAudience::workspace:
      return "ワークスペース内";
    case PublicLinkAudience::publicLink:
      return "リンクを知っている全員";
  }
  return {};
}

}  // namespace norvale
