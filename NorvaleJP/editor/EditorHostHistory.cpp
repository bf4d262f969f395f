// History and input projection: not built yet. Every definition throws, so that the host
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

void EditorHost::resetHistory() {
  notBuilt();
}
bool EditorHost::historyEligible() const {
  notBuilt();
}
bool EditorHost::canRedoHistory() const {
  notBuilt();
}
bool EditorHost::performHistory(EditorHistoryAction) {
  notBuilt();
}
bool EditorHost::performMenuHistory(EditorHistoryAction, const WebView*) {
  notBuilt();
}
bool EditorHost::ownsHistoryMenuContext(const WebView*) const {
  notBuilt();
}
void EditorHost::refreshInputProjection() {
  notBuilt();
}

}  // namespace norvale
