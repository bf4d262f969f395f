/*
 * Keeps the token, idempotency key and request body of one note creation together, so that a
 * repeated attempt can send the same key and body. run() is a coroutine that reaches the outside
 * through three callbacks from its caller: a check that the entry is still current, the create
 * request, and the loading of the created note.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/account/NoteEntryOutcome.h"
#include "core/async/Task.h"
#include "core/crypto/UUID.h"

namespace norvale {

// One creation of an ordinary note and its entry into the editor, resumable
// with the same idempotency key after an ambiguous failure. Main thread.
class OrdinaryNoteEntryOperation {
 public:
  struct CancelledBeforeDispatch : std::exception {
    enum class Kind { changed };
    Kind kind = Kind::changed;
    const char* what() const noexcept override { return "note entry changed before dispatch"; }
  };

  OrdinaryNoteEntryOperation(crypto::UUID token, std::string key, nlohmann::json body,
                             std::int64_t originGeneration);
  ~OrdinaryNoteEntryOperation();

  Task<NoteEntryOutcome> run(
      std::function<bool()> current,
      std::function<Task<nlohmann::json>(const nlohmann::json& body, const std::string& key)>
          create,
      std::function<Task<NoteEntryOutcome>(std::string meetingID)> load);

  const crypto::UUID& token() const { return token_; }
  const std::string& key() const { return key_; }
  const nlohmann::json& body() const { return *body_; }
  std::int64_t originGeneration() const { return originGeneration_; }
  const std::optional<std::string>& meetingID() const { return meetingID_; }
  bool unknown() const { return unknown_; }

 private:
  crypto::UUID token_;
  std::string key_;
  // Held by pointer because json_fwd.hpp leaves the JSON type incomplete here; the destructor is
  // declared without a body for the same reason. body() dereferences it unchecked, so it must stay
  // non-null.
  std::unique_ptr<nlohmann::json> body_;
  std::int64_t originGeneration_ = 0;
  std::optional<std::string> meetingID_;
  bool unknown_ = false;
  bool startConsumed_ = false;
  bool readyDelivered_ = false;
};

}  // namespace norvale
