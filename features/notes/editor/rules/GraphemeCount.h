#pragma once

#include <cstddef>
#include <string_view>

namespace norvale {

// The number of user-perceived characters (extended grapheme clusters) in a
// UTF-8 text, counting no further than `stopAfter` + 1: callers only ask
// whether a text is within a limit, so a long text costs no more than its
// first `stopAfter` + 1 characters. The text comes from an untrusted page
// but has already passed the strict JSON reader, so it is valid UTF-8; an
// invalid sequence would count as one character per replacement.
// Stateless; callable from any thread.
std::size_t graphemeCount(std::string_view utf8, std::size_t stopAfter);

}  // namespace norvale
