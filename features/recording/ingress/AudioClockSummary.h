#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace norvale {

// What an AudioClockAccumulator measured of one stream of device buffers,
// written into timing diagnostics. A plain value.
struct AudioClockSummary {
  std::uint64_t observations = 0;
  std::optional<std::int64_t> elapsedPTSNS;
  std::optional<std::int64_t> expectedElapsedNS;
  std::optional<std::int64_t> residualNS;
  std::uint64_t maximumAbsoluteResidualNS = 0;
  std::optional<double> rateErrorPPM;
  std::uint64_t fallbackCount = 0;
  std::uint64_t continuityBreaches = 0;
  std::uint64_t maximumAdjacentResidualNS = 0;
  bool outOfRange = false;
  bool comparable = false;

  bool operator==(const AudioClockSummary&) const = default;
};

// Keys are the field names; absent optional fields are left out.
void to_json(nlohmann::json& json, const AudioClockSummary& summary);

}  // namespace norvale
