// Save recovery hand-off: not built yet. Every definition throws, so that the host
// links; the file is replaced whole by its implementation.

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "NorvaleJP/editor/EditorHost.h"
#include "NorvaleJP/editor/EditorHostState.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// The recovery methods below all end here, so none of them changes the recovery fields that
// EditorHost's accessors expose.
[[noreturn]] void notBuilt() {
  throw std::logic_error("not built");
}

}  // namespace

bool EditorHost::writableRecoveryOwner() const {
  notBuilt();
}
bool EditorHost::recoveryLatestReady() const {
  notBuilt();
}
// The Task methods here contain no co_await or co_return, so they are plain functions. They throw
// at the call, and a try block has to enclose the call and not just the await.
Task<bool> EditorHost::preflightRecoveryCommit(const json&, std::string, std::string, std::int64_t,
                                               std::string) {
  notBuilt();
}
Task<bool> EditorHost::prepareRecoveryDelivery(const json&, std::string, std::string, std::int64_t,
                                               std::string) {
  notBuilt();
}
Task<bool> EditorHost::prepareRecoveryLatest(std::string, std::optional<std::string>,
                                             std::optional<std::int64_t>) {
  notBuilt();
}
bool EditorHost::recoveredCommit(const json&, std::string, std::int64_t, std::string) {
  notBuilt();
}
Task<NoteInputReleaseObservation> EditorHost::releaseRecoveryInput(std::string) {
  notBuilt();
}
// The exception is not the empty optional: no receipt of either kind reaches the caller.
Task<std::optional<RecoveryDepartureReceipt>> EditorHost::prepareRecoveryDeparture(std::string) {
  notBuilt();
}
bool EditorHost::ownsRecoveryDeparture(const RecoveryDepartureReceipt&) const {
  notBuilt();
}
// Throws although it has no result, so code placed after this call does not run.
void EditorHost::markRecoveryDeliveryUncertain() {
  notBuilt();
}
void EditorHost::resetRecoveryDelivery() {
  notBuilt();
}
void EditorHost::observeRecoveryAuthoring(std::int64_t, std::optional<std::string>, const json*) {
  notBuilt();
}
Task<json> EditorHost::recoveryDirect(std::string, json) {
  notBuilt();
}
Task<bool> EditorHost::ownedHeld() {
  notBuilt();
}
// The commit is not read or kept, so the caller's object stays as it was.
void EditorHost::armRecoveryDelivery(const EditorRecoveryCommit&) {
  notBuilt();
}

}  // namespace norvale
