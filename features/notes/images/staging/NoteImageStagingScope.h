#pragma once

#include <string>
#include <string_view>

#include "features/notes/images/staging/NoteImageDocumentKind.h"

namespace norvale {

// Whose image a staging record holds: the service origin, the signed-in
// user, the workspace, the meeting and the note the image goes into, and
// which of the meeting's notes that is. A scope exists only through its
// checking constructor, which throws NoteImageStagingFailure `corrupt` for an
// origin other than an https origin (lower-case host, no explicit 443) or the
// loopback development origin http://127.0.0.1:4317, or an id that is not a
// canonical lower-case UUID. An immutable value; any thread.
class NoteImageStagingScope {
 public:
  NoteImageStagingScope(std::string origin, std::string actor, std::string workspace,
                        std::string meeting, std::string note, NoteImageDocumentKind kind);

  const std::string& origin() const { return origin_; }
  const std::string& actor() const { return actor_; }
  const std::string& workspace() const { return workspace_; }
  const std::string& meeting() const { return meeting_; }
  const std::string& note() const { return note_; }
  NoteImageDocumentKind kind() const { return kind_; }

  // Lower-case hexadecimal SHA-256 names of the account (origin and actor),
  // workspace and note directories; the account hash also names the key.
  // The meeting is in none of them.
  std::string accountHash() const;
  std::string workspaceHash() const;
  std::string noteHash() const;

  // The associated data that binds a sealed record to this scope and the
  // record's intent; throws `corrupt` for an intent that is not a canonical
  // lower-case UUID.
  std::string aad(std::string_view intent) const;

  bool operator==(const NoteImageStagingScope&) const = default;

 private:
  std::string origin_;
  std::string actor_;
  std::string workspace_;
  std::string meeting_;
  std::string note_;
  NoteImageDocumentKind kind_;
};

}  // namespace norvale
