#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>

namespace norvale {

// The rule of a glossary list the shell page sends (the user's personal
// terms, the workspace's terms): an array of at most `maximum` strings
// which, each trimmed of white space and line breaks and put into NFC, are
// pairwise distinct, non-empty, at most 100 Unicode scalars long and free of
// control characters and bidirectional formatting marks. Only decides; the
// payload keeps the entries as sent. Pure; callable from any thread.
bool shellGlossary(const nlohmann::json& value, std::size_t maximum);

}  // namespace norvale
