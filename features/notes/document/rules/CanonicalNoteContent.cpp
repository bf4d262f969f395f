#include "features/notes/document/rules/CanonicalNoteContent.h"

#include <arpa/inet.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/ASCII.h"
#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr std::size_t kMaxTextScalars = 100000;
constexpr std::size_t kMaxLinkScalars = 2048;
// A Unicode scalar value takes at most four bytes in UTF-8, so a string longer
// than this many bytes holds more scalars than its cap allows.
constexpr std::size_t kMaxUTF8BytesPerScalar = 4;

[[noreturn]] void refuse() {
  throw CanonicalNoteContent::Failure();
}

void require(bool condition) {
  if (!condition) refuse();
}

const std::string* stringValue(const json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  return value->get_ptr<const json::string_t*>();
}

std::int64_t requireInteger(const json* value, std::int64_t minimum, std::int64_t maximum) {
  const auto result = integer(value, minimum, maximum);
  if (!result) refuse();
  return *result;
}

void requireNull(const json* value) {
  require(value != nullptr && value->is_null());
}

// Only the lower-case canonical text of a UUID passes: "parses as a UUID" and
// "is its own lower-case canonical form" together.
bool isLowerCanonicalUUID(const json* value) {
  const std::string* text = stringValue(value);
  if (text == nullptr) return false;
  const auto uuid = crypto::UUID::parse(*text);
  return uuid && uuid->lowercaseString() == *text;
}

// Walks the scalar values of a UTF-8 string, stopping after `maxScalars + 1`.
// Calls visit(scalar) for each; returns false when the bytes are not valid
// UTF-8 or there are more than maxScalars scalars.
template <typename Visit>
bool forEachScalar(std::string_view text, std::size_t maxScalars, Visit&& visit) {
  if (text.size() > maxScalars * kMaxUTF8BytesPerScalar) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  std::size_t count = 0;
  while (i < length) {
    UChar32 scalar;
    U8_NEXT(bytes, i, length, scalar);
    if (scalar < 0) return false;  // ill-formed, overlong or an encoded surrogate
    if (++count > maxScalars) return false;
    if (!visit(scalar)) return false;
  }
  return true;
}

// A text run's text. Sets `meaningful` when a scalar outside the Unicode
// White_Space set (spaces, tabs, line and paragraph breaks) appears, which is
// the same as "not empty once white space and line breaks are trimmed from
// both ends".
void checkText(const json* value, bool& meaningful) {
  const std::string* text = stringValue(value);
  require(text != nullptr);
  bool visible = false;
  const bool valid = forEachScalar(*text, kMaxTextScalars, [&](UChar32 scalar) {
    if (scalar == 0) return false;
    if (!visible && !isWhiteSpaceOrNewline(static_cast<char32_t>(scalar))) visible = true;
    return true;
  });
  require(valid);
  if (visible) meaningful = true;
}

using ascii::isAlpha;
using ascii::isDigit;
using ascii::isHexDigit;
using ascii::isUnreserved;

bool isSubDelimiter(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool allDigits(std::string_view text) {
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// "%" followed by an encoded control byte: 00-1F or 7F, in either case.
bool hasEncodedControl(std::string_view link) {
  for (std::size_t i = 0; i + 2 < link.size(); ++i) {
    if (link[i] != '%') continue;
    const char high = link[i + 1];
    const char low = link[i + 2];
    if ((high == '0' || high == '1') && isHexDigit(low)) return true;
    if (high == '7' && (low == 'f' || low == 'F')) return true;
  }
  return false;
}

// A registered host name: unreserved characters, sub-delimiters and complete
// percent escapes; non-ASCII letters pass as they stand for an international
// name. Brackets, quotes and the other characters a host cannot hold refuse.
bool isRegisteredName(std::string_view host) {
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (static_cast<unsigned char>(c) >= 0x80 || isUnreserved(c) || isSubDelimiter(c)) continue;
    if (c == '%' && i + 2 < host.size() && isHexDigit(host[i + 1]) && isHexDigit(host[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// The inside of "[...]": an IPv6 address or an "IPvFuture" literal.
bool isIPLiteral(std::string_view literal) {
  if (literal.empty()) return false;
  if (literal[0] == 'v' || literal[0] == 'V') {
    const std::size_t dot = literal.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == literal.size()) return false;
    for (char c : literal.substr(1, dot - 1)) {
      if (!isHexDigit(c)) return false;
    }
    for (char c : literal.substr(dot + 1)) {
      if (!isUnreserved(c) && !isSubDelimiter(c) && c != ':') return false;
    }
    return true;
  }
  const std::string address(literal);
  in6_addr parsed;
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// Splits an absolute URL into its scheme and authority and judges them. The
// structure is read as RFC 3986 reads it; characters that a URL must carry
// percent-encoded (non-ASCII, a stray "%", quotes, braces ...) are let through
// in the path, query and fragment, as a URL parser that encodes them would.
// Control characters, spaces and backslashes never reach this point.
bool isSafeURLStructure(std::string_view link) {
  const std::size_t schemeEnd = link.find_first_of(":/?#");
  if (schemeEnd == std::string_view::npos || link[schemeEnd] != ':' || schemeEnd == 0) {
    return false;  // a relative reference has no scheme
  }
  const std::string_view scheme = link.substr(0, schemeEnd);
  if (!isAlpha(scheme[0])) return false;
  std::string lowerScheme;
  for (char c : scheme) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    lowerScheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (lowerScheme != "http" && lowerScheme != "https") return false;

  const std::string_view rest = link.substr(schemeEnd + 1);
  if (!rest.starts_with("//")) return false;  // no authority, so no host
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Any user information, even an empty one before "@", is refused: a link
  // must not carry credentials or disguise its host behind them.
  if (authority.find('@') != std::string_view::npos) return false;

  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    if (!isIPLiteral(authority.substr(1, close - 1))) return false;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    const std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (host.empty() || !isRegisteredName(host)) return false;
  }
  return allDigits(port);
}

bool isSafeLink(const std::string& link) {
  const bool plain = forEachScalar(link, kMaxLinkScalars, [](UChar32 scalar) {
    return scalar != '\\' && scalar >= 0x21 && scalar != 0x7F;
  });
  return plain && !hasEncodedControl(link) && isSafeURLStructure(link);
}

enum Mark : unsigned {
  kBold = 1u << 0,
  kItalic = 1u << 1,
  kUnderline = 1u << 2,
  kStrikethrough = 1u << 3,
  kLink = 1u << 4,
};

unsigned markBit(std::string_view name) {
  if (name == "BOLD") return kBold;
  if (name == "ITALIC") return kItalic;
  if (name == "UNDERLINE") return kUnderline;
  if (name == "STRIKETHROUGH") return kStrikethrough;
  if (name == "LINK") return kLink;
  return 0;
}

void checkRun(const json& run, bool& meaningful) {
  require(keys(run, {"text", "marks", "href"}));
  checkText(member(run, "text"), meaningful);

  const json* marks = member(run, "marks");
  require(marks->is_array());
  unsigned seen = 0;
  for (const json& mark : *marks) {
    const std::string* name = stringValue(&mark);
    require(name != nullptr);
    const unsigned bit = markBit(*name);
    require(bit != 0 && (seen & bit) == 0);
    seen |= bit;
  }

  const json* href = member(run, "href");
  if (seen & kLink) {
    const std::string* link = stringValue(href);
    require(link != nullptr && isSafeLink(*link));
  } else {
    requireNull(href);
  }
}

enum class BlockKind { paragraph, heading, bullet, numbered, checkbox, quote, image };

BlockKind requireBlockKind(const json* value) {
  const std::string* name = stringValue(value);
  require(name != nullptr);
  static constexpr std::array<std::pair<std::string_view, BlockKind>, 7> kinds{{
      {"PARAGRAPH", BlockKind::paragraph},
      {"HEADING", BlockKind::heading},
      {"BULLET", BlockKind::bullet},
      {"NUMBERED", BlockKind::numbered},
      {"CHECKBOX", BlockKind::checkbox},
      {"QUOTE", BlockKind::quote},
      {"IMAGE", BlockKind::image},
  }};
  for (const auto& [text, kind] : kinds) {
    if (*name == text) return kind;
  }
  refuse();
}

// One element of "blocks". Ids of earlier blocks are in `seen`, as views into
// the document, which outlives the call.
void checkEntry(const json& entry, std::unordered_set<std::string_view>& seen, bool& meaningful) {
  require(keys(entry, {"block", "version"}));
  requireInteger(member(entry, "version"), 1, kMaxSafeInteger);

  const json& block = *member(entry, "block");
  require(keys(block,
               {"id", "parent_id", "kind", "level", "checked", "inlines", "image_attachment_id"}));

  const json* id = member(block, "id");
  require(isLowerCanonicalUUID(id));
  const std::string_view blockID = *stringValue(id);
  require(!seen.contains(blockID));

  const BlockKind kind = requireBlockKind(member(block, "kind"));
  const json* inlines = member(block, "inlines");
  require(inlines->is_array());

  const json* parent = member(block, "parent_id");
  if (!parent->is_null()) {
    const std::string* parentID = stringValue(parent);
    require(parentID != nullptr && seen.contains(*parentID));
  }

  if (kind == BlockKind::heading) {
    requireInteger(member(block, "level"), 1, 3);
  } else {
    requireNull(member(block, "level"));
  }

  if (kind == BlockKind::checkbox) {
    require(member(block, "checked")->is_boolean());
  } else {
    requireNull(member(block, "checked"));
  }

  if (kind == BlockKind::image) {
    require(isLowerCanonicalUUID(member(block, "image_attachment_id")));
    require(inlines->empty());
    meaningful = true;
  } else {
    requireNull(member(block, "image_attachment_id"));
  }

  for (const json& run : *inlines) checkRun(run, meaningful);

  seen.insert(blockID);
}

}  // namespace

std::string_view CanonicalNoteContent::Failure::code() const {
  switch (kind_) {
    case Kind::invalidResponse:
      return "INVALID_RESPONSE";
  }
  return "INVALID_RESPONSE";
}

const char* CanonicalNoteContent::Failure::what() const noexcept {
  return code().data();
}

bool CanonicalNoteContent::meaningful(const json& document, std::string_view meetingID,
                                      std::string_view kind) {
  require(document.is_object());

  const std::string* documentMeeting = stringValue(member(document, "meeting_id"));
  require(documentMeeting != nullptr && *documentMeeting == meetingID);
  const std::string* documentKind = stringValue(member(document, "kind"));
  require(documentKind != nullptr && *documentKind == kind);
  requireInteger(member(document, "revision"), 0, kMaxSafeInteger);
  requireInteger(member(document, "order_version"), 0, kMaxSafeInteger);

  const json* blocks = member(document, "blocks");
  require(blocks != nullptr && blocks->is_array());
  const json* annotations = member(document, "origin_annotations");
  require(annotations != nullptr && annotations->is_object());
  const json* evidence = member(document, "evidence_links");
  require(evidence != nullptr && evidence->is_array());

  bool result = false;
  std::unordered_set<std::string_view> seen;
  seen.reserve(blocks->size());
  for (const json& entry : *blocks) checkEntry(entry, seen, result);
  return result;
}

}  // namespace norvale
