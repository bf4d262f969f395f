#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvale::reference {

// The strict scan done the slow, plain way, to hold the real scanner against:
// a recursive structural pre-scan that decodes every string literal on its
// own with nlohmann's reader, then nlohmann's reader over the whole input.
// Throws StrictJSONFailure or the reader's exception, as the scanner must.
nlohmann::json parse(std::string_view data, std::size_t limit);
std::vector<std::pair<std::string, std::string>> literalRootObjectMembers(std::string_view data,
                                                                          std::size_t limit);

// Decodes code point by code point; independent of the scanner's word scan.
bool isValidUtf8(std::string_view text);

}  // namespace norvale::reference
