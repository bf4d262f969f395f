/*
 * Defines the host's handlers for the ready signal, snapshots, history, selection, drafts, edits
 * and commands, most of them taking JSON. Each throws std::logic_error before it looks at its
 * arguments, so no handler changes the state.
 */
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

// The bool handlers never return, so their callers see an exception and neither true nor false.
bool EditorHost::handleReady() {
  notBuilt();
}
bool EditorHost::isLateRemoteAcknowledgement(const json&) const {
  notBuilt();
}
bool EditorHost::handleSnapshotPresented(const json&) {
  notBuilt();
}
void EditorHost::handleHistoryState(const json&) {
  notBuilt();
}
bool EditorHost::handleRewriteHistoryRequest(const json&) {
  notBuilt();
}
void EditorHost::handleRewriteReceipt(const json&) {
  notBuilt();
}
void EditorHost::handleSelection(const json&) {
  notBuilt();
}
bool EditorHost::handleDraftClean(const json&) {
  notBuilt();
}
bool EditorHost::handleComposition(const json&) {
  notBuilt();
}
bool EditorHost::handleEditBegin(const json&) {
  notBuilt();
}
bool EditorHost::handleEditChunk(const json&) {
  notBuilt();
}
bool EditorHost::handleEditEnd(const json&) {
  notBuilt();
}
void EditorHost::handleCommand(const std::string&, const json&) {
  notBuilt();
}

}  // namespace norvale
