/*
 * Turns the service's JSON into a checked public-link state, and builds the path and body that a
 * change is sent with. Parsing tests each field first and then the fields against one another;
 * accepting a change runs the same parsing and compares the result with the intent that was sent.
 * A link text has to match a URL rebuilt from a listed origin. Nothing is kept between calls, and
 * a reply is either returned whole or refused by exception.
 */
#include "features/sharing/rules/PublicLinkWire.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "base/text/URLParts.h"
#include "features/sharing/rules/PublicLinkInvalid.h"

namespace norvale {

namespace {

using json = nlohmann::json;

[[noreturn]] void refuseReply() {
  throw PublicLinkInvalid(PublicLinkInvalid::Kind::response);
}

// 2^53 - 2, so even the version that follows it is a whole number a double holds exactly.
constexpr std::int64_t kLargestVersion = 9'007'199'254'740'990;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cut-off or non-hex escape refuses the whole text: "%41" gives "A", while "%4" and "%zz" give
// nothing.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool base64URLToken(std::string_view token) {
  if (token.size() != 43) return false;
  for (char c : token) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A JSON number may arrive as a double, so 2.0 is taken as 2 while 1.5 is refused. A JSON boolean
// does not count as a number.
std::optional<std::int64_t> version(const json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  if (value->is_number_float()) {
    const double number = value->get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    // The range is tested before the cast, because converting a double that does not fit the
    // integer type is undefined.
    if (number < 0 || number > static_cast<double>(kLargestVersion)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return integer(value, 0, kLargestVersion);
}

}  // namespace

json PublicLinkIntent::body() const {
  return json{{"audience", rawValue(audience)}, {"expected_version", version}};
}

namespace PublicLinkWire {

std::string path(std::string_view meetingID) {
  return "/v1/meetings/" + std::string(meetingID) + "/public-link";
}

bool shareLink(std::string_view url, const std::vector<std::string>& linkOrigins) {
  if (url.size() > maxLinkBytes) return false;
  std::optional<URLParts> parts = splitURL(url);
  if (!parts || !parts->fragment || parts->query || parts->userInfo) return false;
  if (parts->path != "/share") return false;
  std::optional<std::string> fragment = percentDecoded(*parts->fragment);
  if (!fragment || !fragment->starts_with("token=")) return false;
  bool listed = false;
  for (const std::string& origin : linkOrigins) {
    // The raw URL is compared with one built from the decoded fragment, so an escape that changes
    // the text fails: "token=%41…" decodes to "token=A…" and no longer matches.
    if (url == origin + "/share#" + *fragment) listed = true;
  }
  return listed && base64URLToken(std::string_view(*fragment).substr(6));
}

PublicLinkState parse(const json& reply, bool mutation,
                      const std::vector<std::string>& linkOrigins) {
  if (!reply.is_object() || !keys(reply, {"id", "url", "version", "audience"})) refuseReply();
  std::optional<std::int64_t> number = version(member(reply, "version"));
  // Version 0 means no link was ever made, which cannot be the outcome of a change.
  if (!number || (mutation && *number < 1)) refuseReply();
  const std::string* audienceText = stringAt(reply, "audience");
  std::optional<PublicLinkAudience> audience =
      audienceText ? publicLinkAudience(*audienceText) : std::nullopt;
  if (!audience) refuseReply();

  PublicLinkState state;
  state.audience = *audience;
  state.version = *number;
  const json& id = reply.at("id");
  if (!id.is_null()) {
    if (!id.is_string()) refuseReply();
    state.id = crypto::UUID::parse(id.get_ref<const std::string&>());
    if (!state.id) refuseReply();
  }
  const json& url = reply.at("url");
  if (!url.is_null()) {
    if (!url.is_string() || !shareLink(url.get_ref<const std::string&>(), linkOrigins))
      refuseReply();
    state.url = url.get<std::string>();
  }
  if (state.audience == PublicLinkAudience::privateOnly && state.url) refuseReply();
  // An id is present exactly when the version is above 0, and version 0 also requires the private
  // audience and no link.
  if (state.version != 0 && !state.id) refuseReply();
  if (state.version == 0 &&
      (state.id || state.audience != PublicLinkAudience::privateOnly || state.url))
    refuseReply();
  return state;
}

PublicLinkState acceptChange(const json& reply, const PublicLinkIntent& intent,
                             const std::vector<std::string>& linkOrigins) {
  PublicLinkState state = parse(reply, true, linkOrigins);
  // An intent that expected version 4 is confirmed by version 5 alone.
  if (state.version != intent.version + 1 || state.audience != intent.audience) refuseReply();
  if (intent.id && !(state.id && *state.id == *intent.id)) refuseReply();
  return state;
}

}  // namespace PublicLinkWire
}  // namespace norvale
