#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// The canonical JSON text of a value, as bytes: object keys sorted by byte
// order, "/" not escaped, no whitespace between tokens, strings in UTF-8 with
// only the quote, the backslash and control characters escaped, and numbers
// written so that equal numbers give equal text (an integral double within
// 2^53 is written as that integer, 5.0 as 5 and -0.0 as 0; other doubles in
// their shortest round-trip form). Equal values give byte-identical text,
// whatever order their keys were inserted in, so the bytes serve for
// comparisons and digests; the text parses back with StrictJSON::parse.
//
// Throws nlohmann::json::type_error for a value that cannot be written as
// JSON: a string that is not valid UTF-8, a NaN or infinite number, binary
// data. Values are this process's own; recursion is as deep as the value.
// Callable from any thread; each calling thread keeps up to 3 MiB of output
// buffer for its next calls.
std::string canonicalJSONData(const nlohmann::json& value);

// The byte length of canonicalJSONData(value), without writing the text;
// throws as canonicalJSONData does. Any thread.
std::size_t canonicalJSONSize(const nlohmann::json& value);

}  // namespace norvale
