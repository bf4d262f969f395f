#pragma once

#include <functional>
#include <memory>

namespace norvale {

class AudioPanelHost;
class NativeAudioFlowCoordinator;

// What the summary template editing asks of the recording panel's owner.
// Every member must be answered: an editor's exit that skipped one (the
// pages left inert, a detached panel left open) would strand the user.
//
// Main thread only; the owner outlives the template editing it makes.
class TemplateEditingReach {
 public:
  virtual ~TemplateEditingReach() = default;

  // The recording panel shown now (null: none) and the open note's
  // recording flow (none: none).
  virtual AudioPanelHost* templatePanel() = 0;
  virtual std::shared_ptr<NativeAudioFlowCoordinator> templateFlow() = 0;
  // Makes the shell and the note editor inert or live once the editor is
  // gone; `completion` hears whether both pages confirmed.
  virtual void transitionTemplateDocuments(bool shellInhibited, bool editorInhibited,
                                           std::function<void(bool)> completion) = 0;
  // Puts the pages back as an open editor needs them.
  virtual void restoreTemplateDocuments() = 0;
  // No settings, sheet, side panel or modal window holds the main window.
  virtual bool mainWindowFree() const = 0;
  // The panel shows the editor alone, its recording gone; the panel's
  // state is then the owner's to publish, and a deleted template closes
  // the panel.
  virtual bool templateDetached() const = 0;
  virtual void publishDetachedTemplate() = 0;
  virtual void closeTemplatePanel() = 0;
};

}  // namespace norvale
