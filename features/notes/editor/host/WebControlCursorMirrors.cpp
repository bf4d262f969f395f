/*
 * Each apply() brings both mirrors in line with the newest plan through one routine, place(): it
 * looks up the target, retires a mirror that no longer fits, makes a missing one and hands it the
 * current sources. A mirror and its kept identity change together, so the identity is 0 while
 * there is no mirror. A mirror that still fits is kept and only updated.
 */
#include "features/notes/editor/host/WebControlCursorMirrors.h"

#include <utility>
#include <vector>

#include "features/notes/editor/host/NoteControlCursorMirror.h"
#include "platform/web/WebView.h"

namespace norvale {

WebControlCursorMirrors::WebControlCursorMirrors(WebViewGeometry& geometry, WebViewLookup webViewOf)
    : geometry_(geometry), webViewOf_(std::move(webViewOf)) {}

WebControlCursorMirrors::~WebControlCursorMirrors() = default;

void WebControlCursorMirrors::apply(const CursorMirrorPlan& plan, std::uint64_t shellWeb,
                                    std::optional<std::uint64_t> editorWeb) {
  place(note_, true, plan.note, editorWeb, noteTarget_);
  place(shell_, false, plan.shell, shellWeb, shellTarget_);
}

void WebControlCursorMirrors::place(std::unique_ptr<NoteControlCursorMirror>& mirror,
                                    bool editorTarget,
                                    const std::optional<std::vector<MirrorSource>>& sources,
                                    std::optional<std::uint64_t> targetIdentity,
                                    std::uint64_t& keptIdentity) {
  std::shared_ptr<WebView> target =
      sources && targetIdentity && webViewOf_ ? webViewOf_(*targetIdentity) : nullptr;
  // A mirror whose target changed or went is stopped; one is made anew for
  // the new target.
  if (mirror && (!target || keptIdentity != *targetIdentity || mirror->target() != target.get())) {
    mirror->stop();
    mirror.reset();
    keptIdentity = 0;
  }
  // A non-null target implies that sources, targetIdentity and webViewOf_ are all set, so the
  // dereferences below hold.
  if (!target) return;
  if (!mirror) {
    mirror = std::make_unique<NoteControlCursorMirror>(
        target,
        editorTarget ? NoteControlCursorMirror::TargetSurface::editor
                     : NoteControlCursorMirror::TargetSurface::shell,
        geometry_);
    keptIdentity = *targetIdentity;
  }
  // A source whose web view is not found is left out. The list may end up empty and still goes to
  // update(), since the mirror stays for its target.
  std::vector<NoteControlCursorMirror::Source> wanted;
  for (const MirrorSource& source : *sources)
    if (std::shared_ptr<WebView> web = webViewOf_(source.web))
      wanted.push_back({web, source.surface});
  mirror->update(std::move(wanted));
}

}  // namespace norvale
