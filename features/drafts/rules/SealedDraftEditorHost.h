#pragma once

#include <functional>
#include <string>

#include "base/async/Task.h"
#include "features/drafts/rules/DraftAcknowledgement.h"

namespace norvale {

// What a sealed-draft editor asks of the one that made it (its editing
// service): where its record is stored, whether it still holds, the
// service's two exchanges, and who hears that the editor changed. The
// editor owns its host, so the host lives exactly as long as the editor;
// a host that reaches a service the editor may outlive checks that
// service's liveness itself.
template <class Traits>
class SealedDraftEditorHost {
 public:
  using Record = typename Traits::Record;
  using Request = typename Traits::Request;
  using Acknowledgement = DraftAcknowledgement<typename Traits::Fields>;

  virtual ~SealedDraftEditorHost() = default;

  // Stores the record; throws what the store throws, and then nothing is
  // stored.
  virtual void persist(const Record& record) = 0;
  // The authority the editor was made under still holds.
  virtual bool current() const = 0;
  // Sends the request as stored; `isCurrent` says whether the editor still
  // wants its result. Throws the editor's mutation failure for refusals.
  virtual Task<Acknowledgement> send(Request request, std::function<bool()> isCurrent) = 0;
  // The service's current item `itemID`.
  virtual Task<Acknowledgement> readCurrent(std::string itemID) = 0;
  // Anything the editor shows moved. May re-enter the editor.
  virtual void editorChanged() = 0;
  // A close request the editor had handed out no longer holds.
  virtual void closeInvalidated() = 0;
};

}  // namespace norvale
