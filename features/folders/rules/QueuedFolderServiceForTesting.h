#pragma once

#include <chrono>
#include <deque>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/async/Sleep.h"
#include "features/folders/rules/FolderPaneRequest.h"

namespace norvale {

// The service as a part of the folders pane sees it in a test: every call
// is recorded and answered, in order, 10 ms (virtual) later with the next
// queued reply.
struct QueuedFolderService {
  FolderPaneServiceCall call() {
    return [this](FolderPaneRequest request) -> Task<nlohmann::json> {
      requests.push_back(request);
      co_await sleepFor(ClockKind::uptime, std::chrono::milliseconds(10));
      nlohmann::json reply = replies.front();
      replies.pop_front();
      co_return reply;
    };
  }

  std::deque<nlohmann::json> replies;
  std::vector<FolderPaneRequest> requests;
};

}  // namespace norvale
