#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvale::servicedouble {

class ServiceDouble;
class SessionAccounts;

// The double's chat: threads per user, questions posted once per
// idempotency key, and an answer that grows one step each time its thread
// is read (content_revision + 1) until, on the third read, it is visible
// with two citations (or, for a question naming folder documents, one
// citation of each). The answer's job runs until then and can be
// cancelled. Failures are scripted through the double's own scripts.
// Thread-safe: handlers use it on the serving thread, tests on their own.
class ChatStore {
 public:
  ChatStore();
  ~ChatStore();
  ChatStore(const ChatStore&) = delete;
  ChatStore& operator=(const ChatStore&) = delete;

  // The number of questions taken (replays of a key not counted).
  int questions() const;
  // The thread record as the client reads it, none when there is none.
  std::optional<nlohmann::json> thread(const std::string& id) const;
  // A thread of `user` in `workspace` over `scope` holding `messages` as the
  // service sends them (newest first); its id.
  std::string addThread(const std::string& user, const std::string& workspace,
                        const nlohmann::json& scope, const std::string& title,
                        std::vector<nlohmann::json> messages);

  // Makes the rewrite intent a note-chat question asks for, or none:
  // (user, "note_context", question text, question id, answer job id).
  // Called with the chat's lock held; it must not call back into the chat.
  using RewriteIntentMaker = std::function<std::optional<nlohmann::json>(
      const std::string& user, const nlohmann::json& noteContext, const std::string& question,
      const std::string& questionID, const std::string& jobID)>;
  // The answer to such a question carries the intent once it is visible.
  void makeRewriteIntentsWith(RewriteIntentMaker maker);

  // What a folder document is cited with, all but the citation's "id" and
  // "kind", or none when it cannot be cited. Called with the chat's lock
  // held; it must not call back into the chat.
  using FolderDocumentCiter = std::function<std::optional<nlohmann::json>(const std::string& id)>;
  // A question naming "folder_document_ids" is answered citing each of
  // those documents that can be cited (kind "FOLDER_DOCUMENT"), in order.
  void citeFolderDocumentsWith(FolderDocumentCiter citer);

  struct Impl;

 private:
  friend std::shared_ptr<ChatStore> installChatRoutes(ServiceDouble&,
                                                      std::shared_ptr<SessionAccounts>);
  std::unique_ptr<Impl> impl_;
};

// GET/POST /v1/chat/threads, GET/DELETE /v1/chat/threads/{tid},
// POST /v1/chat/messages, GET /v1/jobs/{id}, POST /v1/jobs/{id}/cancel and
// GET /v1/citations/{cid}.
std::shared_ptr<ChatStore> installChatRoutes(ServiceDouble& service,
                                             std::shared_ptr<SessionAccounts> accounts);

}  // namespace norvale::servicedouble
