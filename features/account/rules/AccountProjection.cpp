#include "features/account/rules/AccountProjection.h"

#include <cstdint>
#include <string_view>

#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

constexpr std::size_t maximumDisplayName = 200;
constexpr std::size_t maximumEmail = 254;

// Decodes one scalar value of well-formed UTF-8 at `p`, or gives nothing for
// an ill-formed sequence (overlong, surrogate, above U+10FFFF, truncated).
std::optional<char32_t> nextScalar(std::string_view text, std::size_t& p) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(p);
  std::size_t length;
  char32_t scalar;
  char32_t minimum;
  if (lead < 0x80) {
    ++p;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, scalar = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, scalar = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, scalar = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - p < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(p + i) & 0xC0) != 0x80) return std::nullopt;
    scalar = (scalar << 6) | (byte(p + i) & 0x3F);
  }
  if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
    return std::nullopt;
  }
  p += length;
  return scalar;
}

bool isControlOrBidiFormatting(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Null, or a string that is not blank, has at most `maximum` scalar values
// and holds no control or bidirectional formatting character.
bool validProfileValue(const nlohmann::json* value, std::size_t maximum) {
  if (value == nullptr) return false;
  if (value->is_null()) return true;
  if (!value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  std::size_t count = 0;
  bool blank = true;
  for (std::size_t p = 0; p < text.size();) {
    std::optional<char32_t> scalar = nextScalar(text, p);
    if (!scalar || isControlOrBidiFormatting(*scalar)) return false;
    if (++count > maximum) return false;
    if (!isWhiteSpaceOrNewline(*scalar)) blank = false;
  }
  return !blank;
}

}  // namespace

AccountProjection::AccountProjection() : generation_(crypto::UUID::random()) {}

void AccountProjection::dropAll() {
  generation_ = crypto::UUID::random();
  actor_.reset();
  account_.reset();
}

void AccountProjection::clear() {
  dropAll();
}

AccountProjection::Ticket AccountProjection::begin(const crypto::UUID& actor) {
  generation_ = crypto::UUID::random();
  account_.reset();
  actor_ = actor;
  return Ticket{generation_, actor};
}

bool AccountProjection::accept(const nlohmann::json& reply, const Ticket& ticket) {
  if (ticket.generation != generation_ || actor_ != ticket.actor) return false;

  bool wellFormed = keys(reply, {"user_id", "display_name", "display_email"});
  if (wellFormed) {
    const nlohmann::json& userID = reply.at("user_id");
    std::optional<crypto::UUID> user =
        userID.is_string() ? crypto::UUID::parse(userID.get_ref<const std::string&>())
                           : std::nullopt;
    wellFormed = user == actor_ &&
                 validProfileValue(member(reply, "display_name"), maximumDisplayName) &&
                 validProfileValue(member(reply, "display_email"), maximumEmail);
  }
  if (!wellFormed) {
    dropAll();
    return false;
  }
  account_ = nlohmann::json{{"displayName", reply.at("display_name")},
                            {"email", reply.at("display_email")}};
  return true;
}

void AccountProjection::reject(const Ticket& ticket) {
  if (ticket.generation != generation_ || actor_ != ticket.actor) return;
  dropAll();
}

}  // namespace norvale
