/*
 * Decides from one snapshot of the window state which web views get a cursor mirror; a closed gate
 * leaves both plans absent.
 */
#include "features/notes/editor/rules/CursorMirrorPlan.h"

namespace norvale {

CursorMirrorPlan planCursorMirrors(const CursorMirrorInputs& in) {
  CursorMirrorPlan plan;
  if (!in.gate) return plan;
  if (in.screen == ShellScreen::note && in.editorWeb) {
    std::vector<MirrorSource> sources{{in.shellWeb, MirrorSource::Surface::shell}};
    sources.insert(sources.end(), in.sources.begin(), in.sources.end());
    plan.note = std::move(sources);
  }
  const bool shellScreen = in.screen == ShellScreen::note ||
                           (in.screen == ShellScreen::list &&
                            (in.view == HomeListView::all || in.view == HomeListView::mine));
  // Without sources the shell mirror stays absent, whereas the note mirror still shows the shell.
  if (!in.sources.empty() && shellScreen) plan.shell = in.sources;
  return plan;
}

}  // namespace norvale
