/*
 * Checks single values and whole stored texts against the one form staging accepts. The pointer
 * overloads take a JSON member that may be absent: the predicates answer false for null or a wrong
 * type, while base64() throws. parse() first scans the raw text for number forms, then parses it
 * strictly, then compares it with its own canonical rewriting.
 */
#include "features/notes/images/staging/NoteImageStagingJSON.h"

#include <nlohmann/json.hpp>
#include <string>

#include "base/crypto/Base64.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"

namespace norvale {

namespace {

using Kind = NoteImageStagingFailure::Kind;

// A character not listed here stays part of the number token and makes it fail the digit check, as
// the colon in "1:" does.
bool isNumberEnd(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ']' || c == '}';
}

// Every number token outside strings must be a plain decimal integer of at
// most 2^53 - 1: the one number form a staging document writes.
bool numbersArePlainIntegers(std::string_view text) {
  bool inString = false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string.
        ++index;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    // A minus sign starts a token too, and then fails the digit check below, so negative numbers
    // and -0 are refused. Letters and punctuation are left to the strict parser.
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = index;
    while (end < text.size() && !isNumberEnd(text[end])) ++end;
    const std::string_view token = text.substr(index, end - index);
    if (token.size() > 16) return false;
    for (char digit : token) {
      // Refuses fractions and exponents: 1.0 stops at the point, 1e5 at the e.
      if (digit < '0' || digit > '9') return false;
    }
    if (token.size() > 1 && token.front() == '0') return false;
    // Both sides have 16 digits, so comparing them as text orders them as numbers:
    // 9007199254740992 differs in the last digit and is refused. Shorter tokens are always below
    // the limit.
    if (token.size() == 16 && token > std::string_view("9007199254740991")) return false;
    // Steps back to the last digit, because the loop's increment then lands on the character that
    // ended the token.
    index = end - 1;
  }
  return true;
}

}  // namespace

bool NoteImageStagingJSON::uuid(std::string_view text) {
  return text.size() == 36 && crypto::UUID::isCanonical(text);
}

bool NoteImageStagingJSON::uuid(const nlohmann::json* value) {
  return value != nullptr && value->is_string() && uuid(value->get_ref<const std::string&>());
}

bool NoteImageStagingJSON::key(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  if (text.size() < 8 || text.size() > 128) return false;
  for (unsigned char c : text) {
    // The range runs from '!' to '~', which leaves out space, control characters and every byte of
    // a non-ASCII character.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

bool NoteImageStagingJSON::hash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    // Upper-case digits are refused so that one digest has a single spelling and can be compared
    // as text.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool NoteImageStagingJSON::hash(const nlohmann::json* value) {
  return value != nullptr && value->is_string() && hash(value->get_ref<const std::string&>());
}

nlohmann::json NoteImageStagingJSON::parse(std::span<const std::uint8_t> data, std::size_t limit) {
  return parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), limit);
}

nlohmann::json NoteImageStagingJSON::parse(std::string_view data, std::size_t limit) {
  // The size is tested before any scanning, so over-limit data costs no parsing.
  if (data.empty() || data.size() > limit) failStaging(Kind::size);
  if (!numbersArePlainIntegers(data)) failStaging(Kind::corrupt);
  nlohmann::json object;
  try {
    object = StrictJSON::parse(data, limit);
    // Parsing alone would accept other spellings of the same object. Extra spaces, another key
    // order or a repeated key make the rewritten text differ from the input and count as corrupt.
    if (!object.is_object() || canonicalJSONData(object) != data) failStaging(Kind::corrupt);
  } catch (const NoteImageStagingFailure&) {
    throw;
  } catch (...) {
    // The strict parser's reasons are not passed on: stored text is either
    // ours, written canonically, or damaged.
    failStaging(Kind::corrupt);
  }
  return object;
}

std::vector<std::uint8_t> NoteImageStagingJSON::base64(const nlohmann::json* value,
                                                       std::size_t maximum,
                                                       std::optional<std::size_t> exact) {
  if (value == nullptr || !value->is_string()) failStaging(Kind::corrupt);
  const auto& text = value->get_ref<const std::string&>();
  // Bounds the text before decoding it, so an oversized field is never decoded.
  if (text.empty() || text.size() > crypto::base64Length(maximum)) failStaging(Kind::corrupt);
  // The strict decoder refuses non-zero padding bits, so its bytes encode back
  // to exactly this text.
  auto bytes = crypto::base64DecodeStrict(text);
  // The text bound is not exact, so the decoded size is checked again: a maximum of 32 bytes
  // allows 44 characters, and 44 characters without padding decode to 33 bytes.
  if (!bytes || bytes->empty() || bytes->size() > maximum) failStaging(Kind::corrupt);
  if (exact && bytes->size() != *exact) failStaging(Kind::corrupt);
  return std::move(*bytes);
}

}  // namespace norvale
