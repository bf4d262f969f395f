#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "features/notes/images/staging/NoteImageAttachmentState.h"

namespace norvale {

// The service's answer about an uploaded attachment: its id, state and
// version. Built only from a reply (or a stored receipt) of exactly those
// three keys with one of the service's state names; anything else throws
// NoteImageStagingFailure `corrupt`. An immutable value; any thread.
class NoteImageAttachmentReceipt {
 public:
  explicit NoteImageAttachmentReceipt(const nlohmann::json& reply);

  const std::string& id() const { return id_; }
  NoteImageAttachmentState state() const { return state_; }
  std::int64_t version() const { return version_; }

  // {"id", "state", "version"}: the form a staging record stores.
  nlohmann::json wire() const;

  bool operator==(const NoteImageAttachmentReceipt&) const = default;

 private:
  std::string id_;
  NoteImageAttachmentState state_ = NoteImageAttachmentState::uploading;
  std::int64_t version_ = 0;
};

}  // namespace norvale
