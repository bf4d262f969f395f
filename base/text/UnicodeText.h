#pragma once

#include <optional>
#include <string>
#include <string_view>

// Unicode helpers for the validators of untrusted page and service text:
// scalar decoding, the white space sets the wire rules trim with, and
// canonical composition. Stateless; callable from any thread.

namespace norvale {

// The Unicode scalars of `utf8`, or nothing when it is not well-formed UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
std::optional<std::u32string> unicodeScalars(std::string_view utf8);

// The number of Unicode scalars of `utf8`, or nothing when it is not
// well-formed UTF-8.
std::optional<std::size_t> unicodeScalarCount(std::string_view utf8);

std::string utf8(std::u32string_view scalars);

// White space and line breaks: the separators (Zs, Zl, Zp), U+0009 to U+000D
// and U+0085.
bool isWhiteSpaceOrNewline(char32_t scalar);

// The set a page's JavaScript String.prototype.trim removes, for texts that
// must be judged the way the page judged them: isWhiteSpaceOrNewline with
// U+FEFF and without U+0085.
bool isScriptWhiteSpaceOrLineTerminator(char32_t scalar);

// `scalars` without leading and trailing isWhiteSpaceOrNewline scalars.
std::u32string_view trimWhiteSpaceAndNewlines(std::u32string_view scalars);

// True when `utf8` is well-formed and holds at least one scalar that is not
// isWhiteSpaceOrNewline.
bool hasNonBlankScalar(std::string_view utf8);

// The first `maximum` user-perceived characters (extended grapheme clusters)
// of `utf8`, which must be well-formed (it has passed the strict JSON
// reader); the whole text when it is not longer.
std::string graphemePrefix(std::string_view utf8, std::size_t maximum);

// The first `maximum` Unicode scalars of `utf8`, which must be well-formed;
// the whole text when it is not longer.
std::string scalarPrefix(std::string_view utf8, std::size_t maximum);

// The longest prefix of `utf8` that ends between two user-perceived
// characters and holds at most `maximum` Unicode scalars, so that a
// character made of several scalars is kept whole or left out whole. `utf8`
// must be well-formed.
std::string graphemePrefixWithinScalars(std::string_view utf8, std::size_t maximum);

// Canonical composition (NFC) of `scalars`; nothing when the normaliser
// fails.
std::optional<std::u32string> canonicalComposition(std::u32string_view scalars);

// Whether `text` contains `part` when letter case is ignored (full Unicode
// case folding of both, so "STRASSE" contains "straße"). The empty part is
// contained in every text; ill-formed UTF-8 contains nothing.
bool containsIgnoringCase(std::string_view text, std::string_view part);

}  // namespace norvale
