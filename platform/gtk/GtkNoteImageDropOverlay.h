#pragma once

#include <memory>

#include "platform/ui/NoteImageDropOverlay.h"
#include "platform/ui/UIColor.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

// The note-image drop indicator: a rounded frame drawn 12 points inside the
// view it is laid over, tinted with the accent colour while a drop would be
// taken and grey while the note is read-only or the editor busy. It has no
// window of its own and never takes pointer input; add widget() as a
// pass-through layer over the stacked web views. Holds its widget and takes
// it out of its parent when destroyed. Needs GTK; main thread only.
class GtkNoteImageDropOverlay final : public NoteImageDropOverlay {
 public:
  static constexpr int kInset = 12;

  explicit GtkNoteImageDropOverlay(UIColor accent);
  ~GtkNoteImageDropOverlay() override;
  GtkNoteImageDropOverlay(const GtkNoteImageDropOverlay&) = delete;
  GtkNoteImageDropOverlay& operator=(const GtkNoteImageDropOverlay&) = delete;

  std::optional<NoteImageDropPresentation> presentation() const override;
  void setPresentation(std::optional<NoteImageDropPresentation> presentation) override;
  bool isHidden() const override;
  void setHidden(bool hidden) override;
  void setNeedsDisplay() override;

  GtkWidget* widget() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
