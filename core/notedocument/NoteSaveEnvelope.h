#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/notedocument/NoteSaveRecoveryOwner.h"

namespace norvale {

// One note save frozen at construction: the canonical request bytes and
// their digest, the edit id, the local revision, the owner and the
// operation. Immutable; any thread.
class NoteSaveEnvelope {
 public:
  static constexpr std::size_t kBodyLimit = 33'554'432;
  static constexpr std::size_t kResultLimit = 25'165'824;

  // Throws BridgeFailure(badFrame) for a request that breaks the save rules;
  // serialiser and parser errors pass through.
  NoteSaveEnvelope(const nlohmann::json& request, std::string editID, std::int64_t localRevision,
                   NoteSaveRecoveryOwner owner, std::string operation);

  // The request parsed again from the frozen bytes after re-checking their
  // digest; BridgeFailure(badFrame) on a mismatch.
  nlohmann::json request() const;
  bool validResult(const nlohmann::json& result) const;

  const std::string& operation() const { return operation_; }
  const std::string& editID() const { return editID_; }
  std::int64_t localRevision() const { return localRevision_; }
  const NoteSaveRecoveryOwner& owner() const { return owner_; }
  std::int64_t baseRevision() const { return baseRevision_; }
  std::int64_t baseOrderVersion() const { return baseOrderVersion_; }
  const std::vector<std::uint8_t>& requestData() const { return requestData_; }
  const std::string& requestSHA256() const { return requestSHA256_; }

 private:
  std::string operation_;
  std::string editID_;
  std::int64_t localRevision_ = 0;
  NoteSaveRecoveryOwner owner_;
  std::int64_t baseRevision_ = 0;
  std::int64_t baseOrderVersion_ = 0;
  std::vector<std::uint8_t> requestData_;
  std::string requestSHA256_;
};

}  // namespace norvale
