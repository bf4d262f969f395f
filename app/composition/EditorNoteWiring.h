#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace norvale {

class APIClient;
class AppDelegate;
class EditorHost;

// What a note-image configuration was made for: the note on screen as the
// delegate and the editor see it, through one client. A new key means a new
// configuration.
struct EditorNoteWiring {
  std::weak_ptr<APIClient> client;
  std::uint64_t serial = 0;
  std::string user;
  std::string workspace;
  std::string meeting;
  std::string kind;
  std::string session;
  std::string handle;
  std::string nonce;

  std::string key() const;
};

// The delegate still shows this note to this account through this client
// and editor binding.
bool editorNoteStillShown(AppDelegate& d, const EditorNoteWiring& wiring, const EditorHost& host);

}  // namespace norvale
