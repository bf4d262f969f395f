/*
 * Decodes, encodes, trims, cuts, composes and searches Unicode text. Decoding rests on decodeOne,
 * which the functions that must refuse ill-formed UTF-8 call in a loop until the text ends or one
 * sequence fails. The prefix functions do not validate: scalarEnd counts the bytes that start a
 * scalar, and ICU finds the grapheme boundaries, both in byte offsets of the same text.
 * Normalization and case folding go through ICU's UTF-16 strings.
 */
#include "base/text/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utypes.h>

#include <memory>
#include <stdexcept>

namespace norvale {

namespace {

// Decodes one scalar at `index`, advancing it; false on any ill-formed
// sequence.
bool decodeOne(std::string_view text, std::size_t& index, char32_t& scalar) {
  // The cast matters where char is signed: without it a byte such as 0xE3 would be negative and
  // the comparison with 0x80 would take it for ASCII.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  // The caller must pass an index below text.size(). On failure neither the index nor the scalar
  // is changed.
  const unsigned char lead = byte(index);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    scalar = lead;
    ++index;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    // The smallest value that needs this length. It exposes overlong forms, which the bit patterns
    // alone let through: C0 AF decodes to 0x2F, below 0x80.
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) cannot lead, and neither can 0xF8 to 0xFF.
    return false;
  }
  // Must come before the loop, which reads up to length - 1 bytes past the lead. The subtraction
  // cannot wrap, since the index lies inside the text.
  if (text.size() - index < length) return false;
  for (std::size_t offset = 1; offset < length; ++offset) {
    const unsigned char next = byte(index + offset);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  // The lead masks still admit values that are not scalars: ED A0 80 gives 0xD800, a surrogate,
  // and F4 90 80 80 gives 0x110000.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  scalar = value;
  index += length;
  return true;
}

}  // namespace

std::optional<std::u32string> unicodeScalars(std::string_view text) {
  std::u32string scalars;
  // Enough for the whole result, since a scalar takes at least one byte.
  scalars.reserve(text.size());
  std::size_t index = 0;
  while (index < text.size()) {
    char32_t scalar = 0;
    if (!decodeOne(text, index, scalar)) return std::nullopt;
    scalars.push_back(scalar);
  }
  return scalars;
}

std::optional<std::size_t> unicodeScalarCount(std::string_view text) {
  std::size_t count = 0;
  std::size_t index = 0;
  while (index < text.size()) {
    char32_t scalar = 0;
    if (!decodeOne(text, index, scalar)) return std::nullopt;
    ++count;
  }
  return count;
}

std::string utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  // The scalars are not checked: a surrogate would be written as three bytes that decodeOne
  // refuses. For U+1F600 the last branch writes F0 9F 98 80.
  for (char32_t c : scalars) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool isWhiteSpaceOrNewline(char32_t c) {
  // The separators are a closed set in Unicode: every Zs, Zl and Zp scalar.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool isScriptWhiteSpaceOrLineTerminator(char32_t c) {
  return (isWhiteSpaceOrNewline(c) && c != 0x85) || c == 0xFEFF;
}

std::u32string_view trimWhiteSpaceAndNewlines(std::u32string_view scalars) {
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && isWhiteSpaceOrNewline(scalars[begin])) ++begin;
  while (end > begin && isWhiteSpaceOrNewline(scalars[end - 1])) --end;
  return scalars.substr(begin, end - begin);
}

// Decoded in place: form fields ask this of every text on every edit, and
// a copy as scalars is four times the text.
bool hasNonBlankScalar(std::string_view text) {
  bool found = false;
  std::size_t index = 0;
  while (index < text.size()) {
    char32_t scalar = 0;
    if (!decodeOne(text, index, scalar)) return false;
    // Goes on after the first non-blank scalar, because a fault further along must still turn the
    // answer to false.
    found = found || !isWhiteSpaceOrNewline(scalar);
  }
  return found;
}

std::optional<std::u32string> canonicalComposition(std::u32string_view scalars) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return std::nullopt;
  icu::UnicodeString source = icu::UnicodeString::fromUTF32(
      reinterpret_cast<const UChar32*>(scalars.data()), static_cast<std::int32_t>(scalars.size()));
  icu::UnicodeString composed = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::nullopt;
  // Counted in scalars, not in UTF-16 units, of which a scalar above U+FFFF takes two. The buffer
  // has no room for a terminator; ICU reports that as a warning, which U_FAILURE does not count as
  // an error.
  std::u32string out(static_cast<std::size_t>(composed.countChar32()), U'\0');
  composed.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<std::int32_t>(out.size()),
                   status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

std::string graphemePrefix(std::string_view utf8, std::size_t maximum) {
  if (utf8.empty()) return {};
  if (maximum == 0) return {};
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) breaks->setText(text, status);
  // Stays at the full size when the text has fewer clusters than the maximum and the loop runs out
  // of boundaries.
  std::size_t end = utf8.size();
  if (U_SUCCESS(status)) {
    // first() stands at offset 0, so the first next() gives the end of the first cluster and the
    // count equals the clusters passed.
    breaks->first();
    std::size_t count = 0;
    for (int32_t boundary = breaks->next(); boundary != icu::BreakIterator::DONE;
         boundary = breaks->next()) {
      if (++count == maximum) {
        // Native indices of a UTF-8 UText are byte offsets.
        end = static_cast<std::size_t>(boundary);
        break;
      }
    }
  }
  // The iterator goes before the text it reads, and both are released before the throw below.
  breaks.reset();
  utext_close(text);
  if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
  return std::string(utf8.substr(0, end));
}

namespace {

bool continuationByte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Byte offset after the first `maximum` scalars of well-formed `utf8`.
std::size_t scalarEnd(std::string_view utf8, std::size_t maximum) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (continuationByte(utf8[i])) continue;
    // Tested on reaching the next lead byte, so the trailing bytes of the last scalar are kept:
    // for "会議メモ" and 3 the result is 9.
    if (count == maximum) return i;
    ++count;
  }
  return utf8.size();
}

}  // namespace

std::string scalarPrefix(std::string_view utf8, std::size_t maximum) {
  return std::string(utf8.substr(0, scalarEnd(utf8, maximum)));
}

std::string graphemePrefixWithinScalars(std::string_view utf8, std::size_t maximum) {
  const std::size_t limit = scalarEnd(utf8, maximum);
  // The text fits, so no boundary is needed and ICU is not opened. The empty text leaves here too.
  if (limit == utf8.size()) return std::string(utf8);
  if (limit == 0) return {};
  UErrorCode status = U_ZERO_ERROR;
  // The iterator gets the whole text, not the part up to the limit, whose end would always look
  // like a boundary even in the middle of a cluster.
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) breaks->setText(text, status);
  std::size_t end = 0;
  if (U_SUCCESS(status)) {
    // The last boundary at or before the scalar limit (native indices of a
    // UTF-8 UText are byte offsets).
    const auto offset = static_cast<int32_t>(limit);
    if (breaks->isBoundary(offset)) {
      end = limit;
    } else if (const int32_t boundary = breaks->preceding(offset);
               boundary != icu::BreakIterator::DONE) {
      // With "e", a combining acute and "x" and a maximum of 1, the limit is byte 1, inside the
      // first cluster. The boundary before it is 0, so the result is empty.
      end = static_cast<std::size_t>(boundary);
    }
  }
  breaks.reset();
  utext_close(text);
  if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
  return std::string(utf8.substr(0, end));
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  // Comes before the check for well-formed text, so the empty part is found even in ill-formed
  // text.
  if (part.empty()) return true;
  if (!unicodeScalarCount(text) || !unicodeScalarCount(part)) return false;
  icu::UnicodeString haystack = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString needle = icu::UnicodeString::fromUTF8(
      icu::StringPiece(part.data(), static_cast<int32_t>(part.size())));
  // Folding can change the length ("ß" becomes "ss"), so a position in the folded text does not
  // carry over to the original. Only whether there is a match is used.
  haystack.foldCase(U_FOLD_CASE_DEFAULT);
  needle.foldCase(U_FOLD_CASE_DEFAULT);
  return haystack.indexOf(needle) >= 0;
}

}  // namespace norvale
