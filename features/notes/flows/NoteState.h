#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/bridge/Binding.h"
#include "base/bridge/SlotRevision.h"
#include "features/notes/document/rules/NoteKind.h"
#include "features/notes/document/rules/NoteReloadFence.h"
#include "features/notes/document/rules/OpenNote.h"
#include "platform/ui/UITextField.h"

namespace norvale {

class NoteHistoryComparisonCoordinator;
class NoteInputReleaseCoordinator;
class NoteSaveRecoveryCoordinator;
class NoteTitleAutosave;

// The open note and the note screen's native values, with the starting
// values of a fresh process. The two text fields are made once by the shell
// assembly and live for the run (the development panel shows them). Plain
// fields, but for the note header the shell shows (status line, title,
// metadata button, kind): those change only through their setters, which
// move `headerRevision` when the value changes, so the shell rebuilds the
// header only then. Main thread.
struct NoteState {
  std::optional<OpenNote> open;               // the loaded note
  std::int64_t requestGeneration = 0;         // raising it abandons every note load in flight
  std::unique_ptr<UITextField> meetingInput;  // the id of the note to open
  std::unique_ptr<UITextField> titleInput;    // the title of a note to create
  int kindSegment = 0;                        // 0 "自分のメモ", 1 "共有ノート"
  bool noteTitleQuitPending = false;
  bool polling = false;
  // Only the newest note load applies its reply.
  NoteReloadFence noteReload;
  // The recovery coordinators of the open note; the shell's recovery notice
  // shows the first that exists, in this order.
  std::shared_ptr<NoteSaveRecoveryCoordinator> noteSaveRecovery;
  std::shared_ptr<NoteInputReleaseCoordinator> noteInputRelease;
  std::shared_ptr<NoteHistoryComparisonCoordinator> noteHistoryComparison;
  // The alert of a history comparison that is up (its modal identity).
  std::optional<std::uint64_t> historyComparisonWindow;
  bool historyReplacementInProgress = false;
  std::optional<Binding> historyReplacementTarget;
  // Title autosaves of open notes, by note key.
  std::map<std::string, std::shared_ptr<NoteTitleAutosave>> noteTitleDrafts;
  // A sign-out waits for title saves to finish.
  bool noteTitleSignOutPending = false;
  // The note toolbar's share and metadata buttons are enabled.
  bool sharingEnabled = false;

  // The id of the loaded note.
  std::optional<std::string> openID() const {
    return open ? std::optional<std::string>(open->id()) : std::nullopt;
  }

  // The kind shown. It is chosen when a load starts, before its note is
  // open, so it lives beside the open note rather than in it.
  NoteKind kind() const { return kind_; }
  void setKind(NoteKind kind) { change(kind_, kind); }
  const std::string& status() const { return status_; }
  void setStatus(std::string status) { change(status_, std::move(status)); }
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { change(title_, std::move(title)); }
  // "日時・参加者" once made.
  const std::optional<std::string>& metadataButtonTitle() const { return metadataButtonTitle_; }
  void setMetadataButtonTitle(std::string title) {
    change(metadataButtonTitle_, std::optional<std::string>(std::move(title)));
  }
  // Moves with every change of the four header values above, and only then.
  std::uint64_t headerRevision() const { return headerRevision_.value(); }

 private:
  template <typename Value>
  void change(Value& field, Value value) {
    if (field == value) return;
    field = std::move(value);
    headerRevision_.bump();
  }

  NoteKind kind_ = NoteKind::raw;
  std::string status_ = "検証セッションを準備しています";
  std::string title_ = "ノート";
  std::optional<std::string> metadataButtonTitle_;
  SlotRevision headerRevision_;
};

}  // namespace norvale
