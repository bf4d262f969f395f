/*
 * Runs the strict scanner and turns its refusal into a bad-frame failure; exceptions of other
 * types pass through unchanged.
 */
#include "base/json/StrictJSON.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeFailure.h"
#include "base/json/StrictJSONFailure.h"
#include "base/json/StrictJSONScanner.h"

namespace norvale {

nlohmann::json StrictJSON::parse(std::string_view data, std::size_t limit) {
  try {
    return StrictJSONScanner::parse(data, limit);
  } catch (const StrictJSONFailure&) {
    throw BridgeFailure(BridgeFailure::Kind::badFrame);
  }
}

nlohmann::json StrictJSON::parse(std::span<const std::uint8_t> data, std::size_t limit) {
  // Views the bytes in place as characters, without copying them.
  return parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), limit);
}

}  // namespace norvale
