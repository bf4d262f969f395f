/*
 * Implements the core of the editor host: its construction, plain access to its state, and the web
 * view, start-up and failure calls. The constructor checks the environment, fixes the start-up
 * limit and reads the page script, and a failure there leaves no host. The state sits in one
 * EditorHostState, which the accessors read and change directly without telling anyone. Of the web
 * view, start-up and failure methods, only web and genuineBool return; the others throw
 * std::logic_error.
 */
#include "NorvaleJP/editor/EditorHost.h"

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "NorvaleJP/editor/EditorHostState.h"
#include "NorvaleJP/editor/EditorHostViews.h"
#include "NorvaleJP/editor/EditorNoteImages.h"
#include "core/base/Verify.h"
#include "core/files/BoundedRead.h"
#include "core/panes/WKDocumentModality.h"
#include "platform/web/NavigationAction.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr std::size_t kScriptLimit = 16 * 1024 * 1024;
constexpr double kDefaultInitializationTimeout = 15;
constexpr double kMaximumInitializationTimeout = 60;

// Serials start at 1 and grow with each host made in the process. The atomic keeps them distinct
// even if hosts are made on different threads.
std::uint64_t nextSerial() {
  static std::atomic<std::uint64_t> serial{0};
  return ++serial;
}

// Turns any input into a usable limit in seconds: 0, -3, NaN and infinity give 15, 90 is cut to
// 60, and 0.5 stays 0.5.
double initializationLimit(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return kDefaultInitializationTimeout;
  return std::min(seconds, kMaximumInitializationTimeout);
}

// Being noreturn, it lets methods with a result end in this call without a return statement.
[[noreturn]] void notBuilt() {
  throw std::logic_error("not built");
}

}  // namespace

std::string_view rawValue(InitializationStage stage) {
  switch (stage) {
    case InitializationStage::starting:
      return "STARTING";
    case InitializationStage::navigationFinished:
      return "NAVIGATION_FINISHED";
    case InitializationStage::ready:
      return "READY";
    case InitializationStage::applied:
      return "APPLIED";
  }
  // Reached only by a value outside the cases above.
  return "STARTING";
}

// ====================================================================
// Construction
// ====================================================================

EditorHost::EditorHost(EditorHostEnvironment environment, double initializationTimeout)
    : environment_(std::move(environment)),
      state_(std::make_unique<EditorHostState>()),
      serial_(nextSerial()) {
  // Later methods use the views without a null check, so a missing part has to be caught here.
  VERIFY(environment_.webViews && environment_.executor && environment_.views);
  auto& state = *state_;
  state.initializationTimeout = initializationLimit(initializationTimeout);
  state.resources = environment_.resources;
  // The one failure of construction: no script, no host.
  state.scriptText = files::readFileBoundedAsString(state.resources / kScriptName, kScriptLimit);
}

// Defined where EditorHostState is a complete type, which its unique_ptr needs in order to delete
// it.
EditorHost::~EditorHost() = default;

// ====================================================================
// EditorPane
// ====================================================================

void EditorHost::setTopInset(double inset) {
  environment_.views->setTopInset(inset);
}

// Forgets a waiting drop first, then retires the image work. That work may not exist, hence the
// null check.
void EditorHost::stopImageWork() {
  state_->pendingImageDrop.reset();
  if (state_->noteImages) state_->noteImages->retire(false);
}

// Gives an identity only while the web view exists, is loaded, is not stopped and is not hidden by
// its views. The result holds for this moment only, so ask again rather than keep it.
std::optional<std::uint64_t> EditorHost::liveWebIdentity() const {
  const auto& state = *state_;
  if (!state.web || !state.loaded || state.stopped) return std::nullopt;
  if (environment_.views->rootHiddenOrInHiddenAncestor()) return std::nullopt;
  return state.webIdentity;
}

// Callers must accept null.
NoteImageDropEditor* EditorHost::imageDropEditor() {
  // Image drops come with the note image feature.
  return nullptr;
}

// ====================================================================
// NoteEditorHost: state the note documents read or set
// ====================================================================

std::uint64_t EditorHost::serial() const {
  return serial_;
}
// A reference into the state, so it shows later changes; copy it to keep the present binding.
const std::optional<Binding>& EditorHost::binding() const {
  return state_->binding;
}
bool EditorHost::hasPendingChatUndo() const {
  return state_->pendingChatUndo.has_value();
}
bool EditorHost::awaitingFetchedNote() const {
  return state_->awaitingFetchedNote;
}
void EditorHost::setAwaitingFetchedNote(bool awaiting) {
  state_->awaitingFetchedNote = awaiting;
}
bool EditorHost::saveBusy() const {
  return state_->saveBusy;
}
void EditorHost::setSaveBusy(bool busy) {
  state_->saveBusy = busy;
}
bool EditorHost::stopped() const {
  return state_->stopped;
}
// Any recorded terminal failure counts here, whatever its content.
bool EditorHost::remoteFailureTerminal() const {
  return state_->remoteFailureTerminal.has_value();
}
bool EditorHost::recoveryPending() const {
  return state_->recoveryPending;
}
void EditorHost::setRecoveryPending(bool pending) {
  state_->recoveryPending = pending;
}
// Returned by value, so the caller's proof survives clearHistoryComparisonProof.
std::optional<NoteHistoryComparisonProof> EditorHost::historyComparisonProof() const {
  return state_->historyComparisonProof;
}
void EditorHost::clearHistoryComparisonProof() {
  state_->historyComparisonProof.reset();
}
bool EditorHost::hasPendingComparison() const {
  return state_->pendingComparison.has_value();
}
// Replaces a comparison that is already pending; there is no queue.
void EditorHost::setPendingComparison(const json& note) {
  state_->pendingComparison = note;
}
std::optional<NoteEditorHost::RecoveryHold> EditorHost::recoveryHold() const {
  return state_->recoveryHold;
}
bool EditorHost::hasOutstandingSnapshot() const {
  return state_->outstandingSnapshot.has_value();
}
bool EditorHost::hasReleaseRecoveryCommit() const {
  return state_->releaseRecoveryCommit.has_value();
}
bool EditorHost::acknowledgedRecoveryDeparture() const {
  return state_->acknowledgedRecoveryDeparture;
}
// Only raises the flag; it offers no way to lower it.
void EditorHost::acknowledgeRecoveryDeparture() {
  state_->acknowledgedRecoveryDeparture = true;
}
std::string_view EditorHost::initializationStage() const {
  return rawValue(state_->initializationStage);
}
std::optional<std::string> EditorHost::initializationFailureCode() const {
  return state_->initializationFailureCode;
}
bool EditorHost::settingsObscured() const {
  return state_->settingsObscured;
}
bool EditorHost::modalInputInhibited() const {
  return state_->modalInputInhibited;
}
std::optional<std::int64_t> EditorHost::initialAdmissionRevision() const {
  return state_->initialAdmissionRevision;
}
std::int64_t EditorHost::latestDraftRevision() const {
  return state_->draftState.latestRevision();
}
// Precondition: the state already holds an authoring port, as the pointer is dereferenced without
// a check.
NoteImageAuthoringPort& EditorHost::imageAuthoring() {
  return *state_->imageAuthoring;
}
// Gives out the host's own callbacks for the caller to fill in or replace.
NoteEditorHost::Callbacks& EditorHost::callbacks() {
  return callbacks_;
}

// ====================================================================
// Host, web view, start-up, failures
// ====================================================================

WebView* EditorHost::web() const {
  // The state keeps ownership. Null while there is no web view, so check before use.
  return state_->web.get();
}
std::shared_ptr<WebView> EditorHost::makeWebView() {
  notBuilt();
}
void EditorHost::attachWebView() {
  notBuilt();
}
void EditorHost::replaceWebView() {
  notBuilt();
}
void EditorHost::beginInitialization(std::optional<Nanoseconds>) {
  notBuilt();
}
void EditorHost::initializationFailed(std::string_view) {
  notBuilt();
}
void EditorHost::fail() {
  notBuilt();
}
void EditorHost::unexpectedNavigation(std::string_view) {
  notBuilt();
}
NavigationDecision EditorHost::navigationPolicy(std::uint64_t, const NavigationAction&) {
  notBuilt();
}
void EditorHost::armTimeout() {
  notBuilt();
}
void EditorHost::finishInitialAdmission() {
  notBuilt();
}
bool EditorHost::readOnlyReadyForNavigation() const {
  notBuilt();
}
// The body has no co_await or co_return, so this is a plain function: the exception leaves at the
// call itself, not when the Task is awaited.
Task<std::optional<json>> EditorHost::askPage(std::string, json) {
  notBuilt();
}
// Accepts only a real JSON boolean. The number 1, the string "true", a JSON null and a null
// pointer all give nullopt, so a caller can tell false from a value of the wrong type.
std::optional<bool> EditorHost::genuineBool(const json* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}
void EditorHost::didCommit(std::uint64_t) {
  notBuilt();
}
void EditorHost::didFinish(std::uint64_t) {
  notBuilt();
}
void EditorHost::didFailNavigation(std::uint64_t) {
  notBuilt();
}
void EditorHost::webProcessTerminated(std::uint64_t) {
  notBuilt();
}
bool EditorHost::status(std::string) {
  notBuilt();
}

}  // namespace norvale
