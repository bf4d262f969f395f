// Loading presentation and visibility: not built yet. Every definition throws, so that the host
// links; the file is replaced whole by its implementation.

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "NorvaleJP/editor/EditorHost.h"
#include "NorvaleJP/editor/EditorHostState.h"

namespace norvale {

namespace {

using json = nlohmann::json;

[[noreturn]] void notBuilt() {
  throw std::logic_error("not built");
}

}  // namespace

void EditorHost::beginNoteFetch() {
  notBuilt();
}
void EditorHost::startLoadingPresentation(std::optional<Nanoseconds>) {
  notBuilt();
}
void EditorHost::cancelLoadingPresentation() {
  notBuilt();
}
void EditorHost::revealLoadedBody(bool) {
  notBuilt();
}
void EditorHost::setPresentationVisible(bool) {
  notBuilt();
}
void EditorHost::setSettingsObscured(bool) {
  notBuilt();
}
void EditorHost::showFailureCover(std::string, bool) {
  notBuilt();
}
void EditorHost::retryLoading() {
  notBuilt();
}
void EditorHost::presentSummaryWriting(bool) {
  notBuilt();
}
WKDocumentModality& EditorHost::documentModality() {
  notBuilt();
}
void EditorHost::setModalInputInhibited(bool, bool, std::function<void(bool)>) {
  notBuilt();
}
void EditorHost::setRecordingFooterVisible(bool) {
  notBuilt();
}
void EditorHost::applyFooterClearance() {
  notBuilt();
}

}  // namespace norvale
