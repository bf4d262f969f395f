#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// How the note-image drop indicator looks: the drop would be taken, the
// note is read-only, or the editor is busy.
enum class NoteImageDropPresentation { accepting, readOnly, busy };

// What the indicator tells the user in each case.
constexpr std::string_view noteImageDropText(NoteImageDropPresentation presentation) {
  switch (presentation) {
    case NoteImageDropPresentation::accepting:
      return "画像をドロップして添付";
    case NoteImageDropPresentation::readOnly:
      return "閲覧専用のノートには画像を添付できません";
    case NoteImageDropPresentation::busy:
      break;
  }
  return "ノートの処理が終わってからドロップしてください";
}

// The indicator over the note that shows, while files are dragged over it,
// whether they may be dropped. Never takes pointer input. Main thread only.
class NoteImageDropOverlay {
 public:
  virtual ~NoteImageDropOverlay() = default;
  virtual std::optional<NoteImageDropPresentation> presentation() const = 0;
  virtual void setPresentation(std::optional<NoteImageDropPresentation> presentation) = 0;
  virtual bool isHidden() const = 0;
  virtual void setHidden(bool hidden) = 0;
  virtual void setNeedsDisplay() = 0;
};

}  // namespace norvale
