#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "features/notes/images/actions/NativeNoteImageEditorContext.h"
#include "features/notes/images/actions/NativeNoteImageEditorHost.h"
#include "features/notes/images/actions/NativeNoteImageScheme.h"
#include "features/notes/images/actions/NativeNoteImageSource.h"
#include "features/notes/images/actions/NoteImagePreviewNoticeEvent.h"

namespace norvale {

class Clipboard;
class Executor;
class NativeNoteImageDecoding;
class NativeNoteImageFailure;
class NativeNoteImagePool;
class SaveFileChooser;
struct NativeNoteImageReady;

// The native side of the editor page's image actions on the open note:
// PREVIEW (through the pool), RELEASE_PREVIEW, COPY and DOWNLOAD. Each
// request is checked against earlier ones (an exact re-delivery is answered
// from memory) and against the editor's current document context, then
// answered once with NOTE_IMAGE_RESULT; a copy or download whose context
// changed before it finished ends unanswered. A ready preview that stops
// being valid is withdrawn with one NOTE_IMAGE_REVOKED. It also maps the
// page's preview tokens to pool entries for the URL scheme, only for
// previews of the current context. One per editor host; main thread.
class NativeNoteImageEditor {
 public:
  // What a live preview ended in, for the status line.
  using PreviewNotice = NoteImagePreviewNoticeEvent;

  struct Services {
    Clipboard* clipboard = nullptr;
    std::shared_ptr<NativeNoteImageDecoding> decoder;
  };

  NativeNoteImageEditor(Executor& executor, Services services);
  ~NativeNoteImageEditor();
  NativeNoteImageEditor(const NativeNoteImageEditor&) = delete;
  NativeNoteImageEditor& operator=(const NativeNoteImageEditor&) = delete;

  // Binds it to one open note (after retiring everything, cache included)
  // and to `host`, which must outlive it (its owner serves as the host).
  void configure(std::weak_ptr<NativeNoteImagePool> pool,
                 std::shared_ptr<NativeNoteImageSource> source, NativeNoteImageEditorHost& host);
  // One NOTE_IMAGE_REQUEST. Throws BridgeFailure badSequence for a known
  // message id with another payload.
  void receive(const std::string& messageID, const nlohmann::json& payload, bool duplicate);
  // Withdraws the preview records of any context but the current one.
  void refresh();
  // Withdraws everything in flight; keeps the answers for re-deliveries
  // unless `clearCache`.
  void retire(bool clearCache);
  // Unbinds it from the note: no document is current and no preview notice
  // is given until it is configured again; requests are still answered.
  void reset();

  NativeNoteImageScheme& scheme() { return *scheme_; }
  bool configured() const { return source_ != nullptr; }

 private:
  struct Record;

  std::string contextIdentity() const;
  void answer(const std::shared_ptr<Record>& record, const std::string& action,
              const NativeNoteImageReady* ready, const NativeNoteImageFailure* failure);
  void release(const std::shared_ptr<Record>& record, const nlohmann::json& payload);
  void preview(const std::shared_ptr<Record>& record, const NativeNoteImageLocator& locator,
               const nlohmann::json& block);
  void output(const std::string& action, const NativeNoteImageLocator& locator,
              const std::shared_ptr<Record>& record, const NativeNoteImageEditorContext& context);
  // Takes a record out: its entry retired, its token revoked or its
  // request answered "SELECTION_CHANGED".
  void withdraw(const std::shared_ptr<Record>& record);
  std::optional<std::string> resolve(const std::string& token, std::uint64_t view) const;
  // The host's document while bound to a note, else none.
  std::optional<NativeNoteImageEditorContext> currentContext() const;
  void send(const std::string& type, const nlohmann::json& payload) const;

  Executor& executor_;
  Services services_;
  std::shared_ptr<NativeNoteImageScheme> scheme_;
  std::shared_ptr<NativeNoteImageSource> source_;
  std::weak_ptr<NativeNoteImagePool> pool_;
  // The host it was last configured with; none before that.
  NativeNoteImageEditorHost* host_ = nullptr;
  // Configured for a note and not reset since.
  bool bound_ = false;
  std::map<std::string, TaskHandle> outputs_;
  std::map<std::string, std::shared_ptr<const nlohmann::json>> cache_;
  std::map<std::string, std::string> requestHashes_;
  std::map<std::string, std::shared_ptr<Record>> records_;
  TaskScope scope_;
  WeakPtrFactory<NativeNoteImageEditor> weakFactory_{this};
};

}  // namespace norvale
