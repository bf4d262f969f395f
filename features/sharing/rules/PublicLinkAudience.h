#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace norvale {

// Who can open a note through its public link, in the order the view offers.
enum class PublicLinkAudience { privateOnly, workspace, publicLink };

inline constexpr std::array<PublicLinkAudience, 3> kPublicLinkAudiences = {
    PublicLinkAudience::privateOnly, PublicLinkAudience::workspace, PublicLinkAudience::publicLink};

// "PRIVATE", "WORKSPACE", "PUBLIC".
std::string_view rawValue(PublicLinkAudience audience);
// Exactly one of the wire values, case-sensitive.
std::optional<PublicLinkAudience> publicLinkAudience(std::string_view raw);
// "招待した相手のみ", "ワークスペース内", "リンクを知っている全員".
std::string_view label(PublicLinkAudience audience);

}  // namespace norvale
