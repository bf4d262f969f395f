#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// What the editor host asks of a note rewrite flow that owns an AI rewrite
// in the page's history: whether it takes an undo or redo request of that
// rewrite over. The rewrite feature implements it; until it exists no
// owner is ever registered and every such request is refused. Main thread.
class NoteRewriteCoordinator {
 public:
  virtual ~NoteRewriteCoordinator() = default;

  // True when the request matches the coordinator's current candidate and
  // it takes the request over.
  virtual bool acceptHistory(const nlohmann::json& payload, const nlohmann::json& identity,
                             bool fromChat) = 0;
  // The operation the coordinator runs.
  virtual const std::string& operation() const = 0;
  // True for a coordinator made only to recover a request the host could
  // not hand over.
  virtual bool rejectedHistoryOnly() const = 0;
};

}  // namespace norvale
