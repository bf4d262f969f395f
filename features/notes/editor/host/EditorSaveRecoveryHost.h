#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// What the save recovery hand-off asks of the editor host it belongs to:
// the document session's commit of a stored note, the remote changes held
// back meanwhile, and the note documents' callbacks. Main thread only; each
// call may re-enter the host.
class EditorSaveRecoveryHost {
 public:
  virtual ~EditorSaveRecoveryHost() = default;

  // Sends `note`, a save the service stored, to the page as the session's
  // commit of `editID` at `localRevision`.
  virtual void committed(const nlohmann::json& note, std::string editID, std::int64_t localRevision,
                         std::string session) = 0;
  // Applies the remote changes held back while the input was held.
  virtual void drainRemote() = 0;
  // The delivered save's reaching the page is no longer certain.
  virtual void saveDeliveryUncertain(std::string editID, std::int64_t localRevision,
                                     std::string session) = 0;
  // The user typed past a released recovery at `localRevision`;
  // `validated` when a newer edit the page sent proves the base.
  virtual void recoveryAuthoring(std::int64_t localRevision, bool validated) = 0;
};

}  // namespace norvale
