#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "features/chat/rules/ChatPickedFile.h"
#include "features/session/http/ServiceCall.h"

namespace norvale {

// What the application hands a new chat coordinator: whether it may still
// act, its gated service call and, for a folder chat, the folder documents
// chosen beside it. Each closure holds the application weakly and checks the
// presentation it was made for every time it runs; `transport` throws the
// session's "ended" failure when its gate refuses.
struct ChatCoordinatorClosures {
  using QueryItems = ServiceQuery;
  using Transport = ServiceCall;

  std::function<bool()> canAct;
  Transport transport;
  // Folder scope only; empty otherwise.
  std::function<std::vector<std::string>()> folderDocumentSelection;
  // The files the user chose to attach (none: cancelled). Empty when the
  // chat cannot attach.
  std::function<Task<std::vector<ChatPickedFile>>()> pickAttachments;
  // Uploads an attachment's content under the service's attachment id and
  // the idempotency key; gives the service's reply. Empty when the chat
  // cannot attach.
  std::function<Task<nlohmann::json>(std::string id, std::string bytes, std::string key)>
      uploadAttachment;
};

}  // namespace norvale
