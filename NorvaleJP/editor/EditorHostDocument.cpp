// Document session and snapshot transfer: not built yet. Every definition throws, so that the host
// links; the file is replaced whole by its implementation.

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "NorvaleJP/editor/EditorHost.h"
#include "NorvaleJP/editor/EditorHostState.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// A logic_error is a std::exception, so a general handler further up catches it and reports this
// text.
[[noreturn]] void notBuilt() {
  throw std::logic_error("not built");
}

}  // namespace

// Throws before it reads an argument, so the host keeps the binding it had.
void EditorHost::bind(const json&, bool, bool) {
  notBuilt();
}
void EditorHost::revoke(EditorRevokeReason) {
  notBuilt();
}
void EditorHost::send(std::string_view, const json&) {
  notBuilt();
}
void EditorHost::snapshot(const json&, std::string_view, std::optional<std::string>,
                          std::optional<std::int64_t>, std::optional<std::string>) {
  notBuilt();
}
// Never returns, so a caller gets an exception here and not a false that would mean refusal.
bool EditorHost::acceptSnapshotApplied(const json&) {
  notBuilt();
}
bool EditorHost::acceptSnapshotRejection(const json&) {
  notBuilt();
}
void EditorHost::remote(const json&) {
  notBuilt();
}
void EditorHost::bufferRemote(const json&) {
  notBuilt();
}
void EditorHost::drainRemote() {
  notBuilt();
}
void EditorHost::retireOutstandingRemote(bool, bool) {
  notBuilt();
}
void EditorHost::committed(const json&, std::string, std::int64_t, std::string) {
  notBuilt();
}
// Not a coroutine, as the body awaits nothing: the call throws at once and the predicate is never
// run.
Task<bool> EditorHost::waitForInitialAdmission(std::string, std::function<bool()>) {
  notBuilt();
}
void EditorHost::cancelInitialAdmissionWait() {
  notBuilt();
}
// Throws even as a plain query, so it cannot be used to probe for a draft.
bool EditorHost::hasEditorDraft() const {
  notBuilt();
}

}  // namespace norvale
