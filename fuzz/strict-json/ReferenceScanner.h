#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvale::reference {

// The strict scan done the slow, plain way, to hold the real scanner against:
// a recursive descent over the grammar of RFC 8259 with the strict rules,
// decoding strings byte by byte, that judges every text on its own; only a
// text it accepted is handed to nlohmann's reader to build the value. Throws
// StrictJSONFailure for every refusal, as the scanner must.
nlohmann::json parse(std::string_view data, std::size_t limit);
std::vector<std::pair<std::string, std::string>> literalRootObjectMembers(std::string_view data,
                                                                          std::size_t limit);

// Decodes code point by code point; independent of the scanner's word scan.
bool isValidUtf8(std::string_view text);

}  // namespace norvale::reference
