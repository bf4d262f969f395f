/*
 * Validates a recovery reply in two steps, ids and list shape first, then the sequence numbers as
 * a set against the announced ones.
 */
#include "features/recording/coordinator/RecoveryAcceptance.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

RecoveryAcceptance RecoveryAcceptance::read(const nlohmann::json& reply,
                                            const std::string& sessionID,
                                            const std::vector<std::uint64_t>& announced) {
  // Always throws, so the pointers dereferenced after the first check are non-null.
  const auto refuse = [] { throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidReceipt); };
  const std::string* session = stringAt(reply, "session_id");
  const std::string* recovery = stringAt(reply, "recovery_id");
  const nlohmann::json* accepted = member(reply, "accepted_seq");
  if (session == nullptr || *session != sessionID || recovery == nullptr ||
      recovery->size() != 36 || !crypto::UUID::parse(*recovery) || accepted == nullptr ||
      !accepted->is_array())
    refuse();
  RecoveryAcceptance acceptance{*recovery, {}};
  std::set<std::uint64_t> distinct;
  for (const nlohmann::json& seq : *accepted) {
    // A negative, fractional or string entry is refused, and so is a repeat: [3, 3] would
    // otherwise pass the set comparison below.
    if (!seq.is_number_unsigned() || !distinct.insert(seq.get<std::uint64_t>()).second) refuse();
    acceptance.accepted.push_back(seq.get<std::uint64_t>());
  }
  // Order is ignored: for announced 1, 2, a reply of [2, 1] passes, while [1] or [1, 2, 3] throws.
  if (distinct != std::set<std::uint64_t>(announced.begin(), announced.end())) refuse();
  return acceptance;
}

}  // namespace norvale
