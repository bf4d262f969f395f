#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "features/folders/rules/FolderEntryChat.h"

namespace norvale {

class ChatCoordinator;
class ChatHost;

// The chat pane and its coordinator shown when a switch into the folders
// screen began, handing over the composer draft for it: the pane is asked
// for its draft under a navigation barrier, and the answer is kept only
// when it comes from the same conversation and no keystroke came after the
// question. `had...` tell a pane or coordinator that went away from one that
// never was.
//
// Main thread only. The pane and the coordinator are held weakly; `shown`
// tells which the application shows now.
class ChatFolderEntryHandOff final : public FolderEntryChat {
 public:
  using Shown =
      std::function<std::pair<std::shared_ptr<ChatHost>, std::shared_ptr<ChatCoordinator>>()>;

  ChatFolderEntryHandOff(const std::shared_ptr<ChatHost>& pane,
                         const std::shared_ptr<ChatCoordinator>& chat, Shown shown);

  bool stillShown() const override;
  void prepare(const std::string& operation, std::function<bool()> isCurrent, bool refuseSendIntent,
               std::function<void(bool)> done) const override;
  void release(const std::string& operation) const override;

 private:
  std::weak_ptr<ChatHost> pane_;
  std::weak_ptr<ChatCoordinator> chat_;
  bool hadPane_ = false;
  bool hadChat_ = false;
  Shown shown_;
};

}  // namespace norvale
