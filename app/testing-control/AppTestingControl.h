#pragma once

#include <memory>

#include "app/AppObserver.h"

namespace norvale {

class AppDelegate;
class LinuxAppServices;

// Test-only: lets a desktop test or a benchmark drive and watch the real
// program. Compiled into development builds (NORVALE_TESTING_CONTROL) and
// the benchmarks' instrumented build, never into a release. Exported on the
// application's session-bus connection as /jp/quorel/foundation/Testing,
// interface jp.quorel.foundation.Testing:
//   Report() → s: a JSON object: "revealed", "revealedAtUptimeNs" (the first
//     presentation on CLOCK_MONOTONIC), "shellRevision" (pushes so far),
//     "projected" (the last accepted shell state), "dispatches" [{"action",
//     "outcome", "step"}], "notBuilt" [log lines], "auxiliaryHeading",
//     "windowVisible", "audioStarted", "pid";
//   Click(s selector) → b: a pointer click through the X server (XTest) at
//     the middle of the shell page's first element matching `selector`, so
//     the page sees a trusted event; false when there is none;
//   ClickButton(s label) → b: the same on a shown native button with that
//     label in any of the application's windows (a sheet's);
//   PressKeys(s accelerator) → b: keys in GTK's notation ("<Primary>q")
//     through XTest, to the main window;
//   WriteSnapshot(s path) → b: a PNG of the main window's screen area;
//   SheetClick(s selector) → b: Click on the page of the shown sheet's web
//     view (the audio setup's or the guide's), in its top document;
//   SheetReady() → b: a sheet's web view is shown and its page has loaded;
//   TypeInto(s identifier, s text) → b: a click into the shown native text
//     entry whose widget name, accessible name or placeholder is
//     `identifier`, then `text` typed at its end key by key through XTest;
//     true once the entry's text ends with `text` (false after about 2 s,
//     and for text the keyboard map cannot type, Japanese say);
//   OpenNote(s id) → b: puts `id` in the note screen's id field and opens it
//     as its open command does (the discard check first); false before the
//     field exists;
//   EditorType(s text) → b: a click through XTest at the end of the note
//     editor's last block, then End and `text` key by key (what TypeInto
//     types); true once the keys were sent, false without an editor page;
//   EditorCompose(s preedit, s commit) → b: an input method's composition in
//     the editor's web view (a test input method replaces the view's own):
//     `preedit` shown, then `commit` committed and the preedit ended; true
//     once committed;
//   ShellCompose(s preedit, s commit) → b: the same in the shell page's
//     focused field.
//   EditorText() → s: the JSON array of the text of the editor page's
//     blocks, in order; "null" without a page;
//   EditorSummaryWriting() → s: the JSON of the editor page root's
//     summary-writing mark ("true", "false" or null); "null" without a page;
//   PanelClick(s selector) → b: Click on the recording panel's page;
//   PanelText(s selector) → s: the JSON text content of the panel page's
//     first element matching `selector`; "null" without one or a panel;
//   SkipSummaryNotificationTime(u seconds) → b: the clock of the summary-
//     ready notifications' watchers runs that many seconds further ahead of
//     the continuous clock (it never goes back), so a watch's two minutes
//     can pass in a test without being waited out;
// The report also holds "audioPanel" (null, or the open recording panel's
// "mode", "presented", the "captureState" of its state and its "frame" [x,
// y, width, height] in the window's overlay), "sheetTitle" (the title of a shown window other
// than the main window and its pop-ups; null without one), "guideShown"
// and "onboardingShown" (what the application holds of the practice guide
// and the audio setup), "noteMeetingID" (the id of the open note's meeting
// record, null without one), "noteEditorBound" (the editor holds a bound
// document), "noteEditorStage" (its start-up stage, null without an editor),
// "noteEditorFocused" and "noteEditorKeyWindow" (its input focus as GTK
// tells it). With NORVALE_TESTING_TLS_CA_FILE set, every
// transport trusts the certificates of that PEM file only.
// The answers to Click, SheetClick, PressKeys and TypeInto come once the
// input was sent.
//
// Main thread only; lives in the start-up's scope, around the delegate it
// is attached to (which must go first).
class AppTestingControl final : public AppObserver {
 public:
  explicit AppTestingControl(LinuxAppServices& services);
  ~AppTestingControl() override;
  AppTestingControl(const AppTestingControl&) = delete;
  AppTestingControl& operator=(const AppTestingControl&) = delete;

  void attach(AppDelegate& delegate);

  void firstPresentation(Nanoseconds uptime) override;
  void dispatched(std::string_view action, const DispatchResult& result) override;
  void notBuilt(std::string_view line) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
