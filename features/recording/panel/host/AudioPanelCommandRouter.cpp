/*
 * Routes one panel command at a time through a fixed sequence of gates and branches. Commands
 * first have to match the current panel, coordinator and window state; then transcript and
 * microphone commands are settled, then the detached editor takes nearly all that remain, and only
 * after that come template, ending, settings and closing commands. What no branch claims is
 * forwarded to the coordinator unchanged. The order of the branches matters, since an earlier one
 * decides what the later ones get to see.
 */
#include "features/recording/panel/host/AudioPanelCommandRouter.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/bridge/AudioCommand.h"
#include "base/json/BridgeValues.h"
#include "features/recording/devices/NativeMicrophoneMode.h"
#include "features/recording/panel/host/AudioPanelFlow.h"
#include "features/recording/panel/host/AudioPanelHost.h"
#include "features/recording/panel/settings/SettingsMicrophoneInputCoordinator.h"
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"
#include "features/summaries/templates-editor/TemplateEditorActions.h"

namespace norvale {

namespace {

using json = nlohmann::json;

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view entry : names)
    if (entry == name) return true;
  return false;
}

// Commands still let through while a document transition is running.
constexpr std::array<std::string_view, 3> kTransitionProof{
    "COMMIT_TEMPLATE_DRAFT", "TEMPLATE_COMPOSITION", "TEMPLATE_CLOSE_READY"};
constexpr std::array<std::string_view, 3> kLanguage{
    "SET_ACTIVE_TRANSCRIPT_LANGUAGE", "SET_TRANSCRIPT_LANGUAGE", "REFRESH_TRANSCRIPT_LANGUAGE"};
constexpr std::array<std::string_view, 2> kMicrophone{"REFRESH_MICROPHONE_DEVICES",
                                                      "SET_MICROPHONE_SELECTION"};
constexpr std::array<std::string_view, 2> kKeptWhileDetached{"CLOSE", "OPEN_RECORDING_SETTINGS"};
constexpr std::array<std::string_view, 6> kCatalogue{
    "LOAD_SUMMARY_TEMPLATES",     "MORE_SUMMARY_TEMPLATES",   "PREVIOUS_SUMMARY_TEMPLATES",
    "SET_SUMMARY_TEMPLATE_SAVED", "PREVIEW_SUMMARY_TEMPLATE", "SELECT_SUMMARY_TEMPLATE"};
// Values of the snapshot's captureState during which language and microphone changes are refused.
constexpr std::array<std::string_view, 4> kTransitional{"REQUESTING_PERMISSION", "STARTING",
                                                        "FINALIZING", "STOPPING"};
constexpr std::array<std::string_view, 2> kPanelEndingPhases{"GENERATING", "APPLYING"};
// Compared with flow->state(), not captureState, and wider than kTransitional: it also holds
// RECORDING, NETWORK_WAIT and PAUSED.
constexpr std::array<std::string_view, 6> kLiveStates{"STARTING", "RECORDING", "NETWORK_WAIT",
                                                      "PAUSED",   "STOPPING",  "FINALIZING"};

// A missing key or a value that isn't a boolean counts as false, so the string "true" doesn't
// pass.
bool isTrue(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

// Gives an empty string for a missing or non-text value, which matches no entry of the lists
// above.
std::string textAt(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

void forward(AudioPanelFlow& flow, const AudioCommand& command) {
  flow.handle(
      command, std::nullopt, [] { return true; }, false);
}

}  // namespace

AudioPanelCommandRouter::AudioPanelCommandRouter(ContextLookup context,
                                                 WeakPtr<AudioPanelHost> panel,
                                                 std::weak_ptr<AudioPanelFlow> flow)
    : context_(std::move(context)), panel_(std::move(panel)), flow_(std::move(flow)) {}

void AudioPanelCommandRouter::operator()(const AudioCommand& command) const {
  AudioPanelRoutingContext* context = context_ ? context_() : nullptr;
  AudioPanelHost* panel = panel_.get();
  // The locked pointer keeps the coordinator alive through this call, even if handling the command
  // closes the panel and its owner lets go.
  auto flow = flow_.lock();
  if (!context || !panel || !flow) return;
  const std::string& action = command.action;
  if (context->documentTransitionRunning() && !among(kTransitionProof, action)) return;
  if (context->currentPanel() != panel || context->currentFlow() != flow.get()) return;
  if (!context->mainWindowFree()) return;

  const bool details = panel->presentationMode() == AudioPanelMode::recordingDetails;
  const bool detailsVisible =
      !context->templateDetached() && details && panel->isPresented() && !panel->settingsObscured();
  // Taken once, so the epoch, busy and captureState checks below all judge the same state.
  const json snapshot = flow->snapshot();
  const bool current =
      integer(member(snapshot, "epoch"), 1, kMaxSafeInteger) == command.contextEpoch &&
      isTrue(snapshot, "active");

  // Needs visible details but not a matching epoch. While the editor is detached detailsVisible is
  // false, so the command is dropped here and never reaches the detached handler; the language and
  // microphone branches below end the same way.
  if (action == "TRANSCRIPT_LATEST") {
    if (detailsVisible) forward(*flow, command);
    return;
  }
  if (among(kLanguage, action)) {
    if (!detailsVisible || !current || context->startPending() || isTrue(snapshot, "busy") ||
        flow->transcriptDraftOpen() || among(kTransitional, textAt(snapshot, "captureState")))
      return;
    // Ties the change to the presentation the page was showing when it sent the command; a missing
    // or out-of-range revision is refused as well.
    if (integer(member(command.payload, "presentationRevision"), 1, kMaxSafeInteger) !=
        panel->presentationRevision())
      return;
    const json* language = member(command.payload, "language");
    // Zero is a valid version: the checks below test whether a number was read, not whether it is
    // nonzero.
    auto version = integer(member(command.payload, "version"), 0, kMaxSafeInteger);
    if (action == "SET_ACTIVE_TRANSCRIPT_LANGUAGE") {
      if (!language || !language->is_string() || !version) return;
      flow->setActiveTranscriptLanguage(language->get<std::string>(), *version);
      return;
    }
    // The stored preference is for the next recording: not while a capture
    // session lives.
    if (flow->hasSessionInfo() && among(kLiveStates, flow->state())) return;
    SettingsPreferencesCoordinator* preferences = context->transcriptPreferences();
    if (!preferences) return;
    // Reloading needs neither language nor version, so it comes before they are checked.
    if (action == "REFRESH_TRANSCRIPT_LANGUAGE") {
      preferences->load(true);
      return;
    }
    if (!language || !language->is_string() || !version) return;
    preferences->saveTranscriptLanguage(language->get<std::string>(), *version);
    return;
  }
  if (among(kMicrophone, action)) {
    if (!detailsVisible || !current) return;
    SettingsMicrophoneInputCoordinator* picker = context->prepareAudioMicrophoneInput();
    // Refreshing the device list is allowed while busy or in a transitional state; only selecting
    // is held back by the checks that follow.
    if (action == "REFRESH_MICROPHONE_DEVICES") {
      if (picker) picker->refresh();
      return;
    }
    if (context->startPending() || isTrue(snapshot, "busy") ||
        among(kTransitional, textAt(snapshot, "captureState")))
      return;
    auto revision = integer(member(command.payload, "revision"), 0, kMaxSafeInteger);
    const json* modeName = member(command.payload, "mode");
    std::optional<NativeMicrophoneMode> mode;
    if (modeName && modeName->is_string())
      mode = nativeMicrophoneMode(modeName->get_ref<const std::string&>());
    if (!revision || !mode || !picker) return;
    // A token that is absent or not text is passed on as none, whereas an unreadable mode or
    // revision refuses the command.
    const json* token = member(command.payload, "token");
    picker->select(
        *mode,
        token && token->is_string() ? std::optional(token->get<std::string>()) : std::nullopt,
        *revision);
    return;
  }
  // Stands ahead of the template, END and finish branches, so while detached those commands go to
  // the context too. Only CLOSE and OPEN_RECORDING_SETTINGS continue below.
  if (context->templateDetached() && !among(kKeptWhileDetached, action)) {
    context->handleDetachedTemplateCommand(command);
    return;
  }
  if (isTemplateEditorAction(action) || among(kCatalogue, action)) {
    ContextLookup weakContext = context_;
    WeakPtr<AudioPanelHost> weakPanel = panel_;
    std::weak_ptr<AudioPanelFlow> weakFlow = flow_;
    // Lets the coordinator ask again later whether this opening is still the current one. It
    // captures weak handles, not the raw pointers of this call, which may be gone by then.
    // weakContext can be called without a check because an empty lookup has already returned
    // above.
    auto presentationCurrent = [weakContext, weakPanel, weakFlow] {
      AudioPanelRoutingContext* context = weakContext();
      auto flow = weakFlow.lock();
      AudioPanelHost* panel = weakPanel.get();
      return context && flow && panel && !panel->closed() && context->currentPanel() == panel &&
             context->currentFlow() == flow.get() && context->mainWindowFree();
    };
    if (isTemplateEditorAction(action))
      flow->handleTemplateEditor(command, std::move(presentationCurrent));
    else
      flow->handleTemplateCatalogue(command, std::move(presentationCurrent));
    return;
  }
  // Outside the details view END falls through to the last line and keeps its own epoch and
  // payload.
  if (action == "END" && details) {
    // The details' stop ends without a summary, under the coordinator's own
    // epoch.
    flow->handle(
        AudioCommand{flow->epoch(), "END", json::object()}, std::nullopt, [] { return true; },
        true);
    return;
  }
  if (action == "FINISH_AND_GENERATE" && details) {
    // .value on the recording's own snapshot, never on page or service data.
    const json notes = flow->recordingSnapshot().value("notes", json::object());
    // Read before forwarding, because the command itself may change the notes. The panel closes
    // only if generating was possible before and the phase is GENERATING or APPLYING afterwards; a
    // phase that was already GENERATING with canGenerate false closes nothing.
    const bool canGenerate = notes.is_object() && isTrue(notes, "canGenerate");
    // Forwarding can close the panel, so the raw panel pointer isn't used after it; this weak
    // handle tells whether the panel still exists and is still the current one.
    WeakPtr<AudioPanelHost> alive = panel_;
    forward(*flow, command);
    const json after = flow->recordingSnapshot().value("notes", json::object());
    const std::string phase = after.is_object() ? textAt(after, "phase") : std::string();
    if (canGenerate && among(kPanelEndingPhases, phase) && alive &&
        context->currentPanel() == alive.get())
      context->finishCloseAudio(false);
    return;
  }
  if (action == "OPEN_RECORDING_SETTINGS") {
    context->openSettingsSection("preferences");
    return;
  }
  if (action == "CLOSE") {
    context->requestCloseAudio(true);
    return;
  }
  // While a capture must still be ended the refresh is dropped, not forwarded. In the details view
  // REFRESH goes to the coordinator like any other command.
  if (action == "REFRESH" && !details) {
    if (!context->captureRequiresEnd()) flow->refreshSummaryDetails();
    return;
  }
  forward(*flow, command);
}

}  // namespace norvale
