#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "features/notes/document/rules/NoteSaveRecoveryOwner.h"

namespace norvale {

// One note save, frozen when it is built: the request body as the exact
// bytes that are sent (its canonical JSON text) with their SHA-256 digest,
// the operation and edit ids, the editor's local revision, the revisions the
// edit was based on, and the owner. request() re-checks the digest and
// re-parses the bytes before every send, so a resend carries the very same
// bytes; validResult() decides whether a reply or a re-read note may serve
// as this save's result.
//
// The body comes from the editor page (untrusted) and is checked here: the
// constructor refuses anything outside the rules with BridgeFailure(badFrame)
// (the canonical writer's and the strict parser's own errors pass through).
// Immutable; copies share the bytes, so handing copies to tasks is cheap.
// Main thread, like its owner.
class NoteSaveEnvelope {
 public:
  static constexpr std::size_t kBodyLimit = 33'554'432;
  static constexpr std::size_t kResultLimit = 25'165'824;
  static constexpr std::size_t kMaximumOperations = 500;

  // Checks, in this order: `operation` and `editID` are canonical
  // lower-case UUID texts; `localRevision` lies in 0 ... 2^53 - 1; the body
  // has exactly "base_revision", "base_order_version" and
  // "block_operations"; both revisions are integers 0 ... 2^53 - 1; the
  // operations are 1 to 500 objects; the canonical text is at most 32 MiB
  // and parses again strictly.
  NoteSaveEnvelope(const nlohmann::json& request, std::string editID, std::int64_t localRevision,
                   NoteSaveRecoveryOwner owner, std::string operation);

  // The body parsed again from the stored bytes after their digest was
  // verified; BridgeFailure(badFrame) when the bytes no longer match it.
  nlohmann::json request() const;
  // Whether `result` is an acceptable result of this save: a canonical note
  // of the owner's meeting and kind, no older than the save's base.
  bool validResult(const nlohmann::json& result) const;
  // Whether the service's reply to this save shows it stored: an acceptable
  // result whose revision moved past the base. (A re-read note may stand at
  // the base; a reply to the save itself may not.)
  bool savedResult(const nlohmann::json& result) const;

  const std::string& operation() const { return operation_; }
  const std::string& editID() const { return editID_; }
  std::int64_t localRevision() const { return localRevision_; }
  const NoteSaveRecoveryOwner& owner() const { return owner_; }
  std::int64_t baseRevision() const { return baseRevision_; }
  std::int64_t baseOrderVersion() const { return baseOrderVersion_; }
  const std::string& requestData() const { return *requestData_; }
  const std::string& requestSHA256() const { return requestSHA256_; }

  // Replaces one byte of the stored body without updating its digest.
  void corruptRequestDataForTesting(std::size_t offset);

 private:
  struct Checked {
    std::int64_t baseRevision;
    std::int64_t baseOrderVersion;
    std::string data;
  };
  static Checked check(const nlohmann::json& request, const std::string& editID,
                       std::int64_t localRevision, const std::string& operation);
  NoteSaveEnvelope(Checked checked, std::string editID, std::int64_t localRevision,
                   NoteSaveRecoveryOwner owner, std::string operation);

  std::string operation_;
  std::string editID_;
  std::int64_t localRevision_ = 0;
  NoteSaveRecoveryOwner owner_;
  std::int64_t baseRevision_ = 0;
  std::int64_t baseOrderVersion_ = 0;
  std::shared_ptr<const std::string> requestData_;
  std::string requestSHA256_;
};

}  // namespace norvale
