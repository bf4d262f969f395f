#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/check/WeakPtr.h"

namespace norvale {

class AudioPanelFlow;
class AudioPanelHost;
class SettingsMicrophoneInputCoordinator;
class SettingsPreferencesCoordinator;
struct AudioCommand;

// What the panel command handler reads of the application and asks of it:
// the delegate's side. Main thread only.
class AudioPanelRoutingContext {
 public:
  virtual ~AudioPanelRoutingContext() = default;

  virtual bool documentTransitionRunning() const = 0;
  // The open panel and the meeting's coordinator, by identity.
  virtual const AudioPanelHost* currentPanel() const = 0;
  virtual const AudioPanelFlow* currentFlow() const = 0;
  // No settings window, auxiliary panel, metadata sheet, modal window or
  // sheet on the main window.
  virtual bool mainWindowFree() const = 0;
  // The summary template editor outlived the recording it was opened from.
  virtual bool templateDetached() const = 0;
  // A start of recording is asked for and not yet settled.
  virtual bool startPending() const = 0;
  // A capture that must still be ended before summaries may be refreshed.
  virtual bool captureRequiresEnd() const = 0;

  // Builds or keeps the panel's microphone picker; the picker, or null.
  virtual SettingsMicrophoneInputCoordinator* prepareAudioMicrophoneInput() = 0;
  // The panel's transcript-language control while its session owner is
  // current; null otherwise.
  virtual SettingsPreferencesCoordinator* transcriptPreferences() = 0;

  // A command of the page while the template editor is detached (all but
  // closing and settings): the editor's own, with no catalogue behind it.
  virtual void handleDetachedTemplateCommand(const AudioCommand& command) = 0;
  virtual void openSettingsSection(const std::string& section) = 0;
  virtual void requestCloseAudio(bool restoreFocus) = 0;
  virtual void finishCloseAudio(bool restoreFocus) = 0;
};

// The handler of the commands a recording panel admitted (its onCommand),
// for the panel and coordinator of one opening. It drops a command that no
// longer belongs to the current panel, coordinator and window state, does
// closing, settings and the follow-ups of ending and finishing with notes
// itself, and hands the rest to the coordinator. Every refusal is silent.
//
// The stored transcript language and the microphone choice go to the
// panel's own settings sections, the active transcript language to the
// coordinator. The template editor's commands go to the coordinator, or,
// while the editor is detached from its recording, to the context.
//
// Holds the panel and the coordinator weakly and finds the context through
// `context` (null once it is gone: its owner ties it with a WeakPtr). Main thread
// only; runs synchronously inside the host's message handling and may
// close the panel.
class AudioPanelCommandRouter {
 public:
  using ContextLookup = std::function<AudioPanelRoutingContext*()>;

  AudioPanelCommandRouter(ContextLookup context, WeakPtr<AudioPanelHost> panel,
                          std::weak_ptr<AudioPanelFlow> flow);

  void operator()(const AudioCommand& command) const;

 private:
  ContextLookup context_;
  WeakPtr<AudioPanelHost> panel_;
  std::weak_ptr<AudioPanelFlow> flow_;
};

}  // namespace norvale
