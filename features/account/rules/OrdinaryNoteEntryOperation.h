#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/account/rules/NoteEntryOutcome.h"

namespace norvale {

// One user intention to create an ordinary note and open it: the service
// creates the note, then the caller loads it into the editor. run() drives
// it to exactly one outcome; a rerun of the same entry reuses its body and
// idempotency key, and once the created note's id is known it only loads
// again, so a retry never creates a second note.
//
// Owns no network or editor code: the caller supplies the two steps. Main
// thread; the caller runs at most one run() per entry at a time. Replies are
// untrusted: the creation reply's "id" must be a UUID. run() never throws.
class OrdinaryNoteEntryOperation {
 public:
  // Thrown by the caller's create step when it gives up before sending
  // because its context changed.
  class CancelledBeforeDispatch : public std::exception {
   public:
    enum class Kind {
      changed,
    };
    explicit CancelledBeforeDispatch(Kind kind = Kind::changed) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return "CHANGED"; }

   private:
    Kind kind_;
  };

  using Current = std::function<bool()>;
  using Create =
      std::function<Task<nlohmann::json>(const nlohmann::json& body, const std::string& key)>;
  using Load = std::function<Task<NoteEntryOutcome>(std::string meetingID)>;

  OrdinaryNoteEntryOperation(crypto::UUID token, std::string key, nlohmann::json body,
                             std::int64_t originGeneration);

  // `current` is asked before the creation, after it, before the load and
  // after it; false at any of these gives superseded. The definitive
  // refusals of the creation (400, 401, 403, 404, 409, 410, 413, 422) give
  // failed(rejected); every other failure and a reply without a UUID "id"
  // give failed(createUnknown). What the creation established (its result
  // may exist, or the note's id) is recorded before currency is asked, so a
  // superseded entry stays resumable from it.
  Task<NoteEntryOutcome> run(Current current, Create create, Load load);

  const crypto::UUID& token() const { return token_; }
  const std::string& key() const { return key_; }
  const nlohmann::json& body() const { return *body_; }
  std::int64_t originGeneration() const { return originGeneration_; }
  const std::optional<std::string>& meetingID() const { return meetingID_; }
  bool unknown() const { return unknown_; }
  bool readyDelivered() const { return readyDelivered_; }
  bool startConsumed() const { return startConsumed_; }
  void consumeStart() { startConsumed_ = true; }

 private:
  const crypto::UUID token_;
  const std::string key_;
  const std::shared_ptr<const nlohmann::json> body_;
  const std::int64_t originGeneration_;
  std::optional<std::string> meetingID_;
  bool unknown_ = false;
  bool startConsumed_ = false;
  bool readyDelivered_ = false;
};

}  // namespace norvale
