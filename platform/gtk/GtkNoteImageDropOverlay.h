#pragma once

#include <memory>

#include "platform/ui/NoteImageDropOverlay.h"
#include "platform/ui/UIColor.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

class DesktopSettings;

// The note-image drop indicator: while files are dragged over the note it
// says, in a pill at its middle, whether the drop will be taken. A drop that
// would be taken also gets a dashed frame along the view's edge, both in the
// accent colour; a refused one (the note read-only, the editor busy) shows
// only its reason, in the ordinary text colour. Colours follow the
// desktop's appearance and redraw when it changes. It has no window of its
// own and never takes pointer input; add widget() as a pass-through layer
// over the stacked web views. Holds its widget and takes it out of its
// parent when destroyed; `settings` outlives it. Needs GTK; main thread only.
class GtkNoteImageDropOverlay final : public NoteImageDropOverlay {
 public:
  static constexpr int kInset = 12;

  // The colours it draws with, each following the appearance.
  struct Palette {
    UIColorPair accent;
    UIColorPair text;
    // The pill's fill, and its edge when the drop would be refused.
    UIColorPair raised;
    UIColorPair border;
  };

  GtkNoteImageDropOverlay(DesktopSettings& settings, Palette palette);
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
