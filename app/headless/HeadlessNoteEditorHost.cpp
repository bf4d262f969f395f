/*
 * Gives the note owner an editor that binds, counts and answers without editing anything, and can
 * put it in place of the editor made at launch. installHeadlessNoteEditor wraps the function that
 * makes the application's owners, and the wrapper swaps in a factory that makes these hosts.
 * Within a host, bind opens a binding and revoke ends it; most recovery answers depend on that
 * binding and on the session the caller names.
 */
#include "app/headless/HeadlessNoteEditorHost.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "features/notes/document/rules/NoteReplyRules.h"
#include "features/notes/editor/host/NoStagedImages.h"
#include "features/shell/rules/ShellActionTable.h"

namespace norvale {

namespace {

constexpr char kSwitch[] = "NORVALE_BENCH_HEADLESS_EDITOR";

// Gives 1 to the first host of the process, 2 to the second and so on, so no two hosts share a
// number.
std::uint64_t nextSerial() {
  static std::uint64_t serial = 0;
  return ++serial;
}

class HeadlessEditorFactory final : public EditorFactory {
 public:
  std::unique_ptr<NoteEditorHost> make(std::chrono::seconds) override {
    return std::make_unique<HeadlessNoteEditorHost>();
  }
};

}  // namespace

HeadlessNoteEditorHost::HeadlessNoteEditorHost()
    : serial_(nextSerial()), images_(std::make_unique<NoStagedImages>()) {}

HeadlessNoteEditorHost::~HeadlessNoteEditorHost() = default;

// The state is cleared before onRevoked runs, so a handler that looks at the host already finds it
// unbound. The counters and the awaiting flag stay as they are.
void HeadlessNoteEditorHost::revoke(EditorRevokeReason) {
  binding_.reset();
  admissionRevision_.reset();
  recoveryPending_ = false;
  saveBusy_ = false;
  if (callbacks_.onRevoked) callbacks_.onRevoked();
}

void HeadlessNoteEditorHost::bind(const nlohmann::json& note, bool, bool) {
  // Replaces a binding that is still there, so two binds need no revoke between them.
  binding_.emplace();
  admissionRevision_ = NoteReplyRules::revision(note);
  awaitingFetched_ = false;
  ++binds_;
}

void HeadlessNoteEditorHost::remote(const nlohmann::json&) {
  ++remotes_;
}

Task<bool> HeadlessNoteEditorHost::preflightRecoveryCommit(const nlohmann::json&, std::string,
                                                           std::string, std::int64_t,
                                                           std::string session) {
  // The test for a binding comes first because the session is read through it; with nothing bound
  // the answer is false.
  co_return binding_ && binding_->sessionID() == session;
}

Task<bool> HeadlessNoteEditorHost::prepareRecoveryDelivery(const nlohmann::json&, std::string,
                                                           std::string, std::int64_t,
                                                           std::string session) {
  co_return binding_ && binding_->sessionID() == session;
}

Task<bool> HeadlessNoteEditorHost::prepareRecoveryLatest(std::string, std::optional<std::string>,
                                                         std::optional<std::int64_t>) {
  co_return binding_.has_value();
}

bool HeadlessNoteEditorHost::recoveredCommit(const nlohmann::json&, std::string, std::int64_t,
                                             std::string session) {
  return binding_ && binding_->sessionID() == session;
}

Task<NoteInputReleaseObservation> HeadlessNoteEditorHost::releaseRecoveryInput(std::string) {
  co_return NoteInputReleaseObservation{true, false, false, 0};
}

Task<bool> HeadlessNoteEditorHost::preflightHistoryComparison(std::string,
                                                              NoteHistoryComparisonProof) {
  co_return false;
}

Task<bool> HeadlessNoteEditorHost::waitForInitialAdmission(std::string session,
                                                           std::function<bool()> isCurrent) {
  // Nothing is waited for, since bind has already set the admission revision. An empty isCurrent
  // counts as current, and a set one is asked once, after the session has matched.
  co_return binding_ && binding_->sessionID() == session && (!isCurrent || isCurrent());
}

void installHeadlessNoteEditor(AppServices& services) {
  const std::optional<std::string> value =
      services.environment ? services.environment(kSwitch) : std::nullopt;
  // An unset variable also compares unequal to "1", so it changes nothing, just like "0" or
  // "true".
  if (value != "1") return;
  // The earlier maker moves into the new one, which runs it first and then alters the owners it
  // returns.
  services.makeOwners = [make = std::move(services.makeOwners)](AppDelegate& delegate) {
    AppOwners owners = make(delegate);
    owners.editors = std::make_shared<HeadlessEditorFactory>();
    const std::string_view name = featureName(Feature::noteEditor);
    std::erase_if(owners.standingIn, [name](const std::string& entry) { return entry == name; });
    return owners;
  };
}

}  // namespace norvale
