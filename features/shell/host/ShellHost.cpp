#include "features/shell/host/ShellHost.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "base/bridge/Binding.h"
#include "base/bridge/ShellCommand.h"
#include "base/check/Verify.h"
#include "base/files/BoundedRead.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/log/Log.h"
#include "features/shell/host/ShellHostInternal.h"
#include "features/shell/host/ShellOverlayWebView.h"
#include "features/shell/host/ShellPage.h"
#include "features/shell/host/ShellScheme.h"
#include "features/shell/host/ShellStatePatch.h"
#include "features/shell/host/ShellStateSlots.h"
#include "features/shell/rules/ShellTitlebarControls.h"
#include "features/shell/rules/ShellURL.h"
#include "features/shell/rules/ShellValidator.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/panes/WKPresentationGate.h"
#include "platform/ui/PaneSurface.h"
#include "platform/web/NavigationAction.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/PageInputSettle.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewCompositing.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/web/WebViewFactory.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// The canonical text size of `value`; of an object, member by member, with
// the size of each array member ("name":value) noted in `arrays`.
std::size_t objectSize(const json& value, std::map<std::string, std::size_t>& arrays) {
  if (!value.is_object()) return canonicalJSONSize(value);
  std::size_t bytes = 2;
  bool first = true;
  for (const auto& [key, part] : value.items()) {
    const std::size_t size = canonicalJSONSize(json(key)) + 1 + canonicalJSONSize(part);
    if (part.is_array()) arrays.emplace(key, size);
    bytes += size + (first ? 0 : 1);
    first = false;
  }
  return bytes;
}

// Whether a row of the list's selection is selected; none unless the state
// shows the list with a selection.
std::optional<bool> listSelectionSelected(const json& state) {
  const std::string* screen = stringAt(state, "screen");
  const json* selection = member(state, "noteSelection");
  const json* rows =
      selection && selection->is_object() ? member(*selection, "visibleRows") : nullptr;
  if (!screen || *screen != "LIST" || !rows || !rows->is_array()) return std::nullopt;
  return std::any_of(rows->begin(), rows->end(), [](const json& row) {
    const json* selected = row.is_object() ? member(row, "selected") : nullptr;
    return selected && selected->is_boolean() && selected->get<bool>();
  });
}

using shellhost::contextEpochOf;
using shellhost::isTrueAt;
using shellhost::shows;

constexpr std::size_t kScriptLimit = 4 * 1024 * 1024;
constexpr double kModalityTimeout = 3.0;

}  // namespace

namespace shellhost {

bool isTrueAt(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

bool shows(const json& state, std::string_view screen) {
  const std::string* value = stringAt(state, "screen");
  return value && *value == screen && isTrueAt(state, "active");
}

std::optional<std::int64_t> contextEpochOf(const json& state) {
  return integer(member(state, "contextEpoch"), INT64_MIN, INT64_MAX);
}

}  // namespace shellhost

ShellHost::ShellHost(ShellHostEnvironment environment,
                     std::optional<std::filesystem::path> resourceOverride,
                     std::optional<SummaryMenuOpeningModality> summaryMenuOpeningModality,
                     bool navigationPopupOnly)
    : environment_(std::move(environment)) {
  VERIFY(environment_.webViews && environment_.executor && environment_.surfaceFor);
  presentationGate_ = std::make_unique<WKPresentationGate>(*environment_.executor);
  Binding binding;
  validator_ = environment_.validatorClock
                   ? std::make_unique<ShellValidator>(binding.nonce(), *environment_.validatorClock)
                   : std::make_unique<ShellValidator>(binding.nonce());
  summaryMenuOpeningModality_ = summaryMenuOpeningModality;
  navigationPopupOnly_ = navigationPopupOnly;
  std::filesystem::path root = resourceOverride ? *resourceOverride : environment_.packagedRoot;
  resourceRoot_ = root.string();
  // The one failure of construction: no script, no host.
  std::string script = files::readFileBoundedAsString(root / "shell.js", kScriptLimit);

  WebViewConfiguration configuration;
  configuration.contentWorldName = kWorld;
  configuration.schemes.push_back(ShellScheme(root).registration());
  // The shell keeps the engine's compositing. Its page lies over the note
  // and is transparent where the note shows; painted on the CPU, the engine
  // left what the page drew there before (the home list, or black) over the
  // note. GL layers cost memory (with software GL its web process held
  // 146-187 MiB of proportional memory with the home list shown, against
  // 51-57 MiB on the CPU), but the note must show.
  configuration.compositing = WebViewCompositing::engineDefault;
  web_ = std::shared_ptr<WebView>(environment_.webViews->makeWebView(std::move(configuration)));
  surface_ = environment_.surfaceFor(*web_);
  VERIFY(surface_);

  WeakPtr<ShellHost> weak = weakFactory_.weakPtr();
  web_->setListener(listenerFactory_.weakPtr());
  overlayView_ = std::make_shared<ShellOverlayWebView>();
  overlayView_->passesNoteInput = [weak](UIPoint point, std::optional<PointerInput> input) {
    ShellHost* self = weak.get();
    return self && self->passesNoteEditorInput(point, input);
  };

  documentModality_ =
      std::make_unique<WKDocumentModality>(*environment_.executor, kModalityTimeout);
  documentModality_->onFailure = [weak] {
    ShellHost* self = weak.get();
    if (!self) return;
    if (auto callback = self->onModalityFailure) callback();
  };
  documentModality_->attach(web_, std::nullopt);

  for (const char* name : {"shell", "folderFilesText", "titlebar"}) {
    std::string handlerName = name;
    web_->addScriptMessageHandler(handlerName, [weak, handlerName](const ScriptMessage& message) {
      if (ShellHost* self = weak.get()) self->receive(handlerName, message);
    });
  }
  web_->addUserScript(script, UserScriptInjectionTime::documentEnd);
  web_->setTransparentBackground(true);
  presentationGate_->conceal(surface_);
}

ShellHost::~ShellHost() {
  close();
}

const std::string& ShellHost::nonceForTesting() const {
  return validator_->nonce();
}

bool ShellHost::inputUnsettled() const {
  if (!web_ || stopped_ || closed_ || !bootstrapped_) return false;
  const std::uint64_t keys = web_->keyRevision();
  return keys != 0 && keys != settledKeys_;
}

Task<void> ShellHost::settleInput() {
  if (!inputUnsettled()) co_return;
  const std::uint64_t keys = web_->keyRevision();
  WeakPtr<ShellHost> alive = weakFactory_.weakPtr();
  co_await settlePageInput(web_, ShellPage::settleInput(), keys - std::min(keys, keysAtLoad_),
                           std::chrono::seconds(1));
  if (alive) settledKeys_ = keys;
}

bool ShellHost::isPresented() const {
  return presentationGate_->isPresented();
}

void ShellHost::start() {
  VERIFY(environment_.executor->isCurrent());
  presentationTimeout_.start(*environment_.executor, ClockKind::continuous, kPresentationTimeout,
                             [this] {
                               if (!closed_ && !stopped_ && !presentationGate_->isPresented())
                                 fail();
                             });
  web_->load(kPageURL);
}

void ShellHost::close() {
  VERIFY(environment_.executor->isCurrent());
  presentationGate_->cancel();
  presentationTimeout_.cancel();
  client_.reset();
  if (closed_) return;
  closed_ = true;
  stopped_ = true;
  projected_.reset();
  slotBytes_.clear();
  listIDs_.reset();
  memberBytes_.clear();
  listSelectionRowsSelected_.reset();
  documentModality_->detach();
  onModalityFailure = nullptr;
  web_->stopLoading();
  web_->removeScriptMessageHandler("shell");
  web_->removeScriptMessageHandler("folderFilesText");
  web_->removeScriptMessageHandler("titlebar");
  overlayView_->setTitlebarControls(std::nullopt);
  web_->setListener({});
  web_->removeFromParent();
}

void ShellHost::fail() {
  if (stopped_) return;
  stopped_ = true;
  projected_.reset();
  slotBytes_.clear();
  listIDs_.reset();
  memberBytes_.clear();
  listSelectionRowsSelected_.reset();
  web_->setVisible(false);
  overlayView_->setTitlebarControls(std::nullopt);
  tell(&ShellHostClient::shellFailed);
}

// --- navigation ---

NavigationDecision ShellHost::decideNavigation(const NavigationAction& action) {
  // The page is loaded exactly once and never navigates anywhere, not even
  // to itself again; a frame the engine cannot name counts as a subframe.
  bool allowed = !loaded_ && !stopped_ && action.frame == NavigationFrame::main &&
                 shellURL(action.url, ShellURLUse::page);
  return allowed ? NavigationDecision::allow : NavigationDecision::refuse;
}

void ShellHost::didCommit() {
  keysAtLoad_ = web_->keyRevision();
  if (!shellURL(web_->currentURL(), ShellURLUse::page)) fail();
}

void ShellHost::didFinish() {
  if (loaded_ || stopped_) return;
  if (!shellURL(web_->currentURL(), ShellURLUse::page)) return;
  loaded_ = true;
  WeakPtr<ShellHost> alive = weakFactory_.weakPtr();
  documentModality_->documentReady();
  if (!alive) return;
  send(std::nullopt, json());
  if (!alive) return;
  applyHomeComposerClearance();
  if (!alive) return;
  applyTitleBandInsets();
}

// --- command intake ---

void ShellHost::receive(const std::string& name, const ScriptMessage& message) {
  if (stopped_ || !loaded_ || !bootstrapped_) return;
  // The engine names neither frame nor origin: the view's current URL stands
  // for both (the handlers exist only in the private world of the top frame).
  if (!shellURL(message.pageURL, ShellURLUse::page)) return;
  if (name != "shell" && name != "folderFilesText" && name != "titlebar") return;
  std::optional<ShellCommand> command;
  try {
    command = name == "folderFilesText" ? validator_->admitFolderText(message.body)
              : name == "titlebar"      ? validator_->admitTitlebar(message.body)
                                        : validator_->admit(message.body);
  } catch (const BridgeFailure& failure) {
    // The page is not told; the refusal is counted and logged for whoever
    // looks into a page that seems to ignore its user.
    log::reportBadMessage("shell", failure.code());
    return;
  } catch (...) {
    log::reportBadMessage("shell", "BAD_FRAME");
    return;
  }
  // The title-bar report is the window's business, never a command.
  if (name == "titlebar") {
    overlayView_->setTitlebarControls(ShellTitlebarControls::admit(command->payload()));
    return;
  }
  if (command->action() == "OPEN_SUMMARY_MENU") {
    const json* opening = member(command->payload(), "opening");
    summaryMenuOpening_ = integer(opening, INT64_MIN, INT64_MAX);
  }
  if (std::shared_ptr<ShellHostClient> client = client_) client->shellCommand(*command);
}

// --- state publish and push ---

void ShellHost::publish(json state,
                        std::optional<std::map<std::string, std::int64_t>> audioOpenerRebind,
                        const std::set<std::string>& carried,
                        const std::map<std::string, json>& appended,
                        const std::map<std::string, std::string>& carriedMembers) {
  VERIFY(environment_.executor->isCurrent());
  if (stopped_) return;
  std::set<std::string> kept = carried;
  for (const std::string& slot : carried) VERIFY(carries(slot));
  for (const auto& [slot, rows] : appended) {
    VERIFY(carries(slot) && !carried.contains(slot));
    kept.insert(slot);
  }
  if (!kept.empty() &&
      (!state.is_object() ||
       std::any_of(kept.begin(), kept.end(),
                   [&state](const std::string& slot) { return state.contains(slot); }) ||
       std::any_of(appended.begin(), appended.end(), [this](const auto& slot) {
         return !slot.second.is_array() || !(*projected_)[slot.first].is_array();
       }))) {
    fail();
    return;
  }
  for (const auto& [slot, name] : carriedMembers) {
    VERIFY(carries(slot) && !kept.contains(slot));
    const json* value = state.is_object() ? member(state, slot) : nullptr;
    const json& last = (*projected_)[slot];
    if (!value || !value->is_object() || value->contains(name) || !last.is_object() ||
        !last.contains(name)) {
      fail();
      return;
    }
  }
  // A carried member is taken out of the state last published while the
  // rest is compared, and put back into whichever state is kept.
  std::map<std::string, json> members;
  for (const auto& [slot, name] : carriedMembers) {
    json& last = (*projected_)[slot];
    members.emplace(slot, std::move(last[name]));
    last.erase(name);
  }
  const auto restoreMembers = [&members, &carriedMembers](json& into) {
    for (const auto& [slot, name] : carriedMembers) into[slot][name] = std::move(members[slot]);
  };
  // Most publications repeat the state last taken, ten a second while idle:
  // it was checked and written then, and the checks depend on nothing else.
  // Otherwise the page is sent only the parts that changed.
  json patch = !projected_    ? json()
               : kept.empty() ? ShellStatePatch::between(*projected_, state)
                              : ShellStatePatch::between(*projected_, state, kept);
  // The slots the patch itself changes; an appended slot is not among them.
  std::set<std::string> touched;
  bool whole = !projected_;
  for (const json& operation : patch) {
    const json& path = operation[0];
    if (path.empty())
      whole = true;
    else
      touched.insert(path[0].get<std::string>());
  }
  // Rows added at the end of an array are put at the positions after it.
  for (const auto& [slot, rows] : appended) {
    std::size_t at = (*projected_)[slot].size();
    for (const json& row : rows) patch.push_back(json::array({json::array({slot, at++}), row}));
  }
  if (projected_ && patch.empty()) {
    restoreMembers(*projected_);
    return;
  }
  // The state last published is replaced below, or dropped when this one
  // fails: its kept slots move over rather than being copied.
  for (const std::string& slot : kept) state[slot] = std::move((*projected_)[slot]);
  std::map<std::string, std::size_t> appendedBytes;
  try {
    for (const auto& [slot, rows] : appended) {
      json& target = state[slot];
      std::size_t bytes = 0;
      for (const json& row : rows) bytes += canonicalJSONSize(row) + 1;
      // No comma before the first element of an array that was empty.
      if (target.empty() && !rows.empty()) --bytes;
      appendedBytes.emplace(slot, bytes);
      for (const json& row : rows) target.push_back(row);
    }
  } catch (const std::exception&) {
    fail();
    return;
  }
  // The size of each slot's rest, measured before its member goes back.
  std::map<std::string, std::size_t> restBytes;
  try {
    for (const auto& [slot, name] : carriedMembers)
      restBytes.emplace(slot, canonicalJSONSize(state[slot]));
  } catch (const std::exception&) {
    fail();
    return;
  }
  restoreMembers(state);
  // The list's selection rows are read again unless they and the list's rows
  // are the ones last accepted.
  const auto selectionMember = carriedMembers.find("noteSelection");
  const bool selectionRowsKept = selectionMember != carriedMembers.end() &&
                                 selectionMember->second == "visibleRows" &&
                                 carried.contains("meetings") && listIDs_;
  if (!selectionRowsKept) listSelectionRowsSelected_.reset();
  // The ids of the list's rows are worked out again only when the rows were
  // neither carried over nor only added to.
  if (const auto rows = appended.find("meetings"); rows != appended.end()) {
    if (listIDs_)
      for (const json& row : rows->second)
        if (const std::string* id = row.is_object() ? stringAt(row, "id") : nullptr)
          listIDs_->insert(*id);
  } else if (!carried.contains("meetings")) {
    listIDs_.reset();
  }
  // What the patch leaves alone, carried slots included, is as accepted last
  // time: only the rules across slots read it again.
  std::set<std::string> changed = touched;
  for (const auto& [slot, rows] : appended) changed.insert(slot);
  for (const auto& [slot, name] : carriedMembers) changed.insert(slot);
  if (!shellStateSlotsAccepted(state, environment_.wires, &listIDs_, listSelectionRowsSelected_,
                               whole ? nullptr : &changed)) {
    fail();
    return;
  }
  if (!listSelectionRowsSelected_) listSelectionRowsSelected_ = listSelectionSelected(state);
  // The size of the state as canonical text, from the sizes of its
  // top-level slots: only those the patch touches are written again, and
  // only the new rows of an appended one.
  std::map<std::string, std::size_t> slotBytes;
  std::map<std::string, std::map<std::string, std::size_t>> memberBytes;
  std::size_t bytes = 2;
  try {
    for (const auto& [key, value] : state.items()) {
      const auto known = slotBytes_.find(key);
      const auto added = appendedBytes.find(key);
      const auto carriedMember = carriedMembers.find(key);
      std::size_t size = 0;
      if (carriedMember != carriedMembers.end() && (whole || touched.contains(key))) {
        // The rest as measured, and the member as it was measured before.
        const std::string& name = carriedMember->second;
        const auto slotMembers = memberBytes_.find(key);
        const auto knownMember = slotMembers == memberBytes_.end()
                                     ? std::map<std::string, std::size_t>::const_iterator()
                                     : slotMembers->second.find(name);
        const std::size_t nameBytes =
            slotMembers != memberBytes_.end() && knownMember != slotMembers->second.end()
                ? knownMember->second
                : canonicalJSONSize(json(name)) + 1 + canonicalJSONSize(value[name]);
        const std::size_t rest = restBytes.at(key);
        size = canonicalJSONSize(json(key)) + 1 + rest + nameBytes + (rest > 2 ? 1 : 0);
        memberBytes[key][name] = nameBytes;
      } else if (whole || touched.contains(key) || known == slotBytes_.end()) {
        size = canonicalJSONSize(json(key)) + 1 + objectSize(value, memberBytes[key]);
      } else {
        size = known->second + (added != appendedBytes.end() ? added->second : 0);
        if (const auto members = memberBytes_.find(key); members != memberBytes_.end())
          memberBytes[key] = members->second;
      }
      slotBytes.emplace(key, size);
      bytes += size + (slotBytes.size() > 1 ? 1 : 0);
    }
  } catch (const std::exception&) {
    fail();
    return;
  }
  if (bytes > kStateLimit) {
    fail();
    return;
  }
  slotBytes_ = std::move(slotBytes);
  memberBytes_ = std::move(memberBytes);
  projected_ = std::move(state);
  const std::string* screen = stringAt(*projected_, "screen");
  if (!screen || *screen != "NOTE") presentedNoteBody_ = false;
  if (loaded_) send(std::move(audioOpenerRebind), std::move(patch));
}

bool ShellHost::carries(const std::string& slot) const {
  return !stopped_ && projected_ && projected_->is_object() && projected_->contains(slot);
}

void ShellHost::republish() {
  if (isBootstrapped()) send(std::nullopt, json::array());
}

void ShellHost::send(std::optional<std::map<std::string, std::int64_t>> audioOpenerRebind,
                     json patch) {
  if (stopped_ || !projected_) return;
  if (revision_ >= kMaxSafeInteger) return;
  std::int64_t revision = ++revision_;
  bool bootstrap = !bootstrapped_;
  // Commands are admitted from now on, before the page has answered.
  bootstrapped_ = true;
  // The page holds the state of the previous push (pushes are answered in
  // order and a refused one fails the host), so later pushes carry only the
  // changes to it; the first carries the whole state.
  json value = {{"nonce", validator_->nonce()}, {"revision", revision}};
  if (bootstrap || !patch.is_array())
    value["state"] = *projected_;
  else
    value["patch"] = std::move(patch);
  if (revision == 1) {
    if (summaryMenuOpeningModality_) {
      value["presentation"] = "summary-menu";
      value["openingModality"] = std::string(rawValue(*summaryMenuOpeningModality_));
    } else if (navigationPopupOnly_) {
      value["presentation"] = "folder-navigation-popup";
    }
  }
  // The page runs its calls in order: the rebind lands before the push, and
  // fails the host as a refused push would.
  if (audioOpenerRebind && revision > 1) {
    json rebind = json::object();
    for (const auto& [key, number] : *audioOpenerRebind) rebind[key] = number;
    callPage<ShellHost>(*web_, ShellPage::rebindAudioOpener(std::move(rebind)),
                        weakFactory_.weakPtr(),
                        [revision](ShellHost* host, const PageCallResult& result) {
                          if (host && !result.succeeded)
                            host->pushAnswered(revision, json::object(), false);
                        });
  }
  // What the answer needs of the state: whether it shows a note, and the
  // recording's notes footer.
  json pushed = json::object();
  for (const char* key : {"screen", "active", "recording"})
    if (const json* part = member(*projected_, key)) pushed[key] = *part;
  PageFunctionCall push =
      bootstrap ? ShellPage::bootstrap(std::move(value)) : ShellPage::receive(std::move(value));
  callPage<ShellHost>(
      *web_, std::move(push), weakFactory_.weakPtr(),
      [revision, pushed = std::move(pushed)](ShellHost* host, const PageCallResult& result) {
        if (host) host->pushAnswered(revision, pushed, result.isTrue());
      });
  // The page runs its calls in order, so a layout check asked now runs right
  // after the push has rendered, instead of a round trip later; the reveal
  // still waits until the page has accepted the push.
  if (!presentationGate_->isPresented()) settlePresentation(revision);
}

void ShellHost::pushAnswered(std::int64_t revision, const json& state, bool accepted) {
  if (closed_ || stopped_ || revision_ != revision) return;
  if (!accepted) {
    fail();
    return;
  }
  acceptedRevision_ = revision;
  acceptedAt_ = environment_.executor->clock().now(ClockKind::continuous);
  WeakPtr<ShellHost> alive = weakFactory_.weakPtr();
  confirmNoteInputPresentation(state, revision);
  if (!alive || !tell(&ShellHostClient::noteControlsRendered)) return;
  focusNavigationPopupOnce();
  if (!alive || !tell(&ShellHostClient::projectionAcknowledged)) return;
  if (stopped_ || presentationGate_->isPresented()) return;
  if (laidOutRevision_ == revision) {
    revealPresentation();
    return;
  }
  // The check asked together with this push may still be on its way; when
  // it is not (the view had no size then, or it ended early), ask now.
  if (!presentationGate_->isSettling()) settlePresentation(revision);
}

void ShellHost::settlePresentation(std::int64_t revision) {
  WeakPtr<ShellHost> weak = weakFactory_.weakPtr();
  auto current = [weak, revision] {
    ShellHost* self = weak.get();
    return self && !self->closed_ && !self->stopped_ && self->revision_ == revision;
  };
  bool askedWithPush = acceptedRevision_ != revision;
  presentationGate_->settle(web_, surface_, WKPresentationGate::Surface::shell, current,
                            [weak, revision, askedWithPush](bool ok) {
                              if (ShellHost* self = weak.get())
                                self->layoutChecked(revision, askedWithPush, ok);
                            });
}

void ShellHost::layoutChecked(std::int64_t revision, bool askedWithPush, bool ok) {
  if (acceptedRevision_ != revision) {
    // The push is not answered yet: a confirmation waits for it, and
    // anything else is asked again once the page has accepted it.
    if (ok) laidOutRevision_ = revision;
    return;
  }
  if (!ok) {
    // A check asked together with the push shared its deadline with the
    // push itself; the page gets a whole deadline after accepting the state
    // before a failed check counts.
    auto sinceAccepted = environment_.executor->clock().now(ClockKind::continuous) - acceptedAt_;
    if (askedWithPush && sinceAccepted < WKPresentationGate::kDeadline)
      settlePresentation(revision);
    else
      fail();
    return;
  }
  revealPresentation();
}

void ShellHost::revealPresentation() {
  presentationGate_->reveal();
  presentationTimeout_.cancel();
  if (focusHomeWhenPresented_) {
    focusHomeWhenPresented_ = false;
    if (surface_->isShownInVisibleWindow() && surface_->isInKeyWindow()) focusShell();
  }
  tell(&ShellHostClient::shellPresented);
}

bool ShellHost::tell(void (ShellHostClient::*report)()) {
  WeakPtr<ShellHost> alive = weakFactory_.weakPtr();
  // A copy: the client may replace itself or destroy the host.
  if (std::shared_ptr<ShellHostClient> client = client_) ((*client).*report)();
  return static_cast<bool>(alive);
}

std::shared_ptr<ShellHostClient> ShellHost::setClient(std::shared_ptr<ShellHostClient> client) {
  return std::exchange(client_, std::move(client));
}

}  // namespace norvale
