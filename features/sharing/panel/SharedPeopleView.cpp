/*
 * Shows sharing snapshots in the panel's controls and turns control events into calls on
 * SharedPeopleActions. Data enters through render() for the people and renderPublic() for the
 * public link; each keeps a copy of its snapshot, which the event handlers consult before acting.
 * While `rendering_` is set, events raised by the view's own changes to the controls call no
 * action. Choices not yet saved live in the controls and survive a new render until the selected
 * person's grant, or the link itself, changes. An action may render again before it returns, so
 * handlers read what they need beforehand.
 */
#include "features/sharing/panel/SharedPeopleView.h"

#include <algorithm>
#include <utility>

#include "base/crypto/UUID.h"
#include "base/text/UnicodeText.h"
#include "features/sharing/rules/SharingCoordinator.h"

namespace norvale {

namespace {

using Phase = PublicLinkSnapshot::Phase;

constexpr char kHeadingShares[] = "共有中の相手";
constexpr char kHeadingResults[] = "検索結果";
constexpr char kChecking[] = "共有相手を確認しています…";
constexpr char kPickSomeone[] = "相手を選ぶと共有範囲を設定できます。";
constexpr char kNothingFound[] = "該当する相手が見つかりませんでした。";
constexpr char kNoShares[] = "まだ共有している相手はいません。";
constexpr char kUnnamed[] = "名前未設定";
constexpr char kMiddleDot[] = " \u00B7 ";
constexpr char kApplyChange[] = "共有範囲を変更";
constexpr char kReissue[] = "リンクを再発行";
constexpr char kCurrentPrefix[] = "現在の範囲\u3000";
constexpr char kCurrentUnknown[] = "現在の共有範囲を確認できていません";

// The controls that make sense only with a person selected, switched together. Revoke is among
// them, but render() then sets it again under a stricter rule.
constexpr SharingControl kPersonControls[] = {
    SharingControl::role,      SharingControl::transcriptRead, SharingControl::transcriptEdit,
    SharingControl::audioPlay, SharingControl::audioExport,    SharingControl::save,
    SharingControl::revoke};

// Ties a check box to its key in the capabilities map. render() reads and savePressed() writes
// through this one table, so the two cannot disagree about a key. A new box also needs an entry in
// kPersonControls and a case in controlChanged().
struct CapabilityBox {
  SharingControl control;
  const char* key;
};
constexpr CapabilityBox kBoxes[] = {{SharingControl::transcriptRead, "transcript_read"},
                                    {SharingControl::transcriptEdit, "edit_transcript"},
                                    {SharingControl::audioPlay, "audio_play"},
                                    {SharingControl::audioExport, "audio_export"}};

const char* audienceNotice(PublicLinkAudience audience) {
  switch (audience) {
    case PublicLinkAudience::privateOnly:
      return "リンクによる共有を無効にします。個別に共有した相手の権限は、それぞれの設定で管理でき"
             "ます。";
    case PublicLinkAudience::workspace:
      return "ワークスペースのメンバーがリンクから閲覧できます。共有範囲の変更や再発行で、以前のリ"
             "ンクは使えなくなります。";
    case PublicLinkAudience::publicLink:
      return "リンクを知っている人がログインせずに、タイトルと要約を閲覧できます。公開する内容を確"
             "認してから変更してください。";
  }
  return "";
}

// The popup index is the position in kPublicLinkAudiences, and selectedPublicAudience() reverses
// it, so the popup's entries must stand in that order. A value not in the array falls back to
// index 0.
int audienceIndex(PublicLinkAudience audience) {
  for (std::size_t i = 0; i < kPublicLinkAudiences.size(); ++i)
    if (kPublicLinkAudiences[i] == audience) return static_cast<int>(i);
  return 0;
}

// A person may carry a grant that is no longer active; such a person is listed as not shared and
// cannot be revoked.
bool activeGrant(const SharedPerson& person) {
  return person.grant && person.grant->state == SharedGrantState::active;
}

// Drops the hyphens so that they take up none of the few characters a short reference shows.
std::string compact(const std::string& id) {
  std::string out;
  for (char c : id)
    if (c != '-') out += c;
  return out;
}

// The length test also keeps the subtraction from wrapping around when the text is shorter than
// asked.
std::string tail(const std::string& text, std::size_t length) {
  return text.size() <= length ? text : text.substr(text.size() - length);
}

std::string rowName(const SharedPerson& person, const std::vector<SharedPerson>& people) {
  return SharedPeopleView::reference(person.id, people) + kMiddleDot +
         SharedPeopleView::displayName(person.label);
}

}  // namespace

SharedPeopleView::SharedPeopleView(SharingPanelControls& controls, SharedPeopleActions& actions)
    : controls_(controls), actions_(actions) {
  controls_.setListener(this);
  // The listener is already attached, so switching the controls off could report back into a
  // half-built view; the flag keeps those events from acting.
  rendering_ = true;
  for (SharingControl control : kPersonControls) controls_.setEnabled(control, false);
  rendering_ = false;
  renderPublic(PublicLinkSnapshot{});
  SharingSnapshot initial = SharingCoordinator::emptySnapshot();
  // Starting busy keeps the search field off. It also stops render() from offering a search, so
  // the constructor calls no action.
  initial.busy = true;
  initial.status = kChecking;
  render(initial);
}

SharedPeopleView::~SharedPeopleView() {
  // The controls are held by reference and may live on, so they must not keep a pointer to this
  // view.
  controls_.setListener(nullptr);
}

// Gives the shortest ending of the id, at least 8 characters long, that no other person in the
// list shares. For "a1-2345678" beside "b1-2345678" the last 8 characters are "12345678" in both,
// so the length grows to 9 and the result is "a12345678". An id of 8 characters or fewer after
// dropping hyphens is returned whole, without looking for a clash.
std::string SharedPeopleView::reference(const std::string& id,
                                        const std::vector<SharedPerson>& people) {
  const std::string mine = compact(id);
  std::vector<std::string> others;
  // Leaves out the person's own entry, which would otherwise match at every length and stretch the
  // reference to the full id.
  for (const SharedPerson& person : people)
    if (person.id != id) others.push_back(compact(person.id));
  std::size_t length = 8;
  if (mine.size() > 8) {
    const auto shared = [&](std::size_t n) {
      const std::string end = tail(mine, n);
      return std::any_of(others.begin(), others.end(),
                         [&](const std::string& other) { return tail(other, n) == end; });
    };
    while (length < mine.size() && shared(length)) ++length;
  }
  return tail(mine, length);
}

// Falls back to the "unnamed" text when the label cannot be read as Unicode, is blank, or is
// merely a UUID, which would tell the reader nothing.
std::string SharedPeopleView::displayName(const std::string& label) {
  const std::optional<std::u32string> scalars = unicodeScalars(label);
  if (!scalars) return kUnnamed;
  const std::string trimmed = utf8(trimWhiteSpaceAndNewlines(*scalars));
  // Tested after trimming, so a UUID with spaces around it is caught as well.
  if (trimmed.empty() || crypto::UUID::parse(trimmed)) return kUnnamed;
  return trimmed;
}

// Names the person together with the exact grant: "p1||-1|" without one, "p1|g7|3|" followed by
// the state for version 3 of grant g7. A new version or state therefore counts as a new selection,
// and render() reloads the draft.
std::string SharedPeopleView::selectionIdentity(const SharedPerson& person) {
  if (!person.grant) return person.id + "||-1|";
  return person.id + "|" + person.grant->id + "|" + std::to_string(person.grant->version) + "|" +
         std::string(rawValue(person.grant->state));
}

// The pointer leads into `snapshot_` and goes stale at the next render, so do not hold it across a
// call to an action. Null also covers a selected id that is not in the list.
const SharedPerson* SharedPeopleView::selectedPerson() const {
  if (!snapshot_ || !snapshot_->selectedID) return nullptr;
  for (const SharedPerson& person : snapshot_->people)
    if (person.id == *snapshot_->selectedID) return &person;
  return nullptr;
}

void SharedPeopleView::render(const SharingSnapshot& snapshot) {
  rendering_ = true;
  // Stored before anything else reads it: selectedPerson() looks in the member, not in the
  // argument.
  snapshot_ = snapshot;
  controls_.setText(SharingControl::heading, snapshot.searching ? kHeadingResults : kHeadingShares);
  const SharedPerson* selected = selectedPerson();
  const std::optional<std::string> identity =
      selected ? std::optional<std::string>(selectionIdentity(*selected)) : std::nullopt;
  // The draft is loaded only when the identity changes. Rendering again for a new status or the
  // busy flag thus leaves the role and boxes as the user has set them.
  if (identity != draftIdentity_) {
    draftIdentity_ = identity;
    // The whole map is kept, including keys that have no check box, so that savePressed() can send
    // those back unchanged.
    draftCapabilities_ = snapshot.capabilities;
    controls_.setSelectedIndex(SharingControl::role, snapshot.collaborator ? 1 : 0);
    for (const CapabilityBox& box : kBoxes) {
      auto found = snapshot.capabilities.find(box.key);
      // A key missing from the map counts as not granted.
      controls_.setChecked(box.control, found != snapshot.capabilities.end() && found->second);
    }
  }
  if (selected) {
    controls_.setText(SharingControl::selectedName, rowName(*selected, snapshot.people));
  } else {
    draftCapabilities_.clear();
    controls_.setSelectedIndex(SharingControl::role, 0);
    for (const CapabilityBox& box : kBoxes) controls_.setChecked(box.control, false);
    controls_.setText(SharingControl::selectedName, kNobodySelected);
  }

  std::vector<SharingPanelRow> rows;
  std::optional<std::size_t> selectedRow;
  for (std::size_t i = 0; i < snapshot.people.size(); ++i) {
    const SharedPerson& person = snapshot.people[i];
    const char* detail = !activeGrant(person)                   ? "未共有"
                         : person.grant->role == "COLLABORATOR" ? "共同編集"
                                                                : "閲覧のみ";
    rows.push_back({rowName(person, snapshot.people), detail});
    // Only the first row with the selected id is marked, even if the list should repeat it.
    if (selected && !selectedRow && person.id == selected->id) selectedRow = i;
  }
  controls_.setRows(std::move(rows));
  // Done while `rendering_` is set; otherwise the selection event could be taken for the user's
  // click and call select().
  controls_.selectRow(selectedRow);

  controls_.setEnabled(SharingControl::search, !snapshot.busy);
  controls_.setVisible(SharingControl::more, snapshot.hasMore);
  controls_.setEnabled(SharingControl::more, snapshot.hasMore && !snapshot.busy);
  const bool editable = selected != nullptr && !snapshot.busy;
  for (SharingControl control : kPersonControls) controls_.setEnabled(control, editable);
  // Overrides the loop above: a selected person without an active grant can be edited and saved,
  // but has nothing to revoke.
  controls_.setEnabled(SharingControl::revoke,
                       !snapshot.busy && selected != nullptr && activeGrant(*selected));

  // The coordinator's own message takes priority. Only an empty one is replaced, by a hint that
  // depends on whether anyone is listed and whether this is a search.
  std::string status = snapshot.status;
  if (status.empty())
    status = !snapshot.people.empty() ? kPickSomeone
             : snapshot.searching     ? kNothingFound
                                      : kNoShares;
  controls_.setText(SharingControl::status, status);
  // Cleared before the search below, whose answer may call render() again from inside; nothing
  // after this point changes a control.
  rendering_ = false;

  // A text committed while the list was busy was not searched: search it
  // now that the list is idle again.
  if (!snapshot.busy && !controls_.composing()) {
    const std::string text = controls_.text(SharingControl::search);
    if (text != searched_) offerSearch(text);
  }
}

void SharedPeopleView::controlChanged(SharingControl control) {
  switch (control) {
    case SharingControl::search:
      return searchEdited();
    case SharingControl::transcriptRead:
    case SharingControl::transcriptEdit:
    case SharingControl::audioPlay:
    case SharingControl::audioExport:
      return optionChanged(control);
    case SharingControl::more:
      if (!rendering_ && snapshot_ && !snapshot_->busy && snapshot_->hasMore) actions_.more();
      return;
    case SharingControl::save:
      return savePressed();
    case SharingControl::revoke:
      return revokePressed();
    case SharingControl::publicAudience:
      // Picking an audience only refreshes the buttons and texts; nothing is sent until the apply
      // button is pressed.
      return updatePublicControls();
    case SharingControl::publicApply:
    case SharingControl::publicCopy:
    case SharingControl::publicRemove:
    case SharingControl::publicReload:
    case SharingControl::publicRetry:
      return publicPressed(control);
    // A change of role ends up here too: it needs no reaction, as savePressed() reads the popup
    // itself.
    default:
      return;
  }
}

void SharedPeopleView::offerSearch(const std::string& text) {
  // Recorded before it is handed on (the coordinator's answer renders again,
  // from inside the call), and taken back when refused: a save still under
  // way refuses it, and the next idle render offers it again.
  const std::string before = std::exchange(searched_, text);
  // With "sa" searched and "sato" typed, a render inside this call finds "sato" already recorded
  // and does not offer it a second time. After a refusal the record is "sa" again, so the two
  // differ at the next render.
  if (!actions_.search(text)) searched_ = before;
}

void SharedPeopleView::searchEdited() {
  // Text typed while busy or still being composed is not lost: render() compares the field with
  // the last search once both have ended.
  if (rendering_ || !snapshot_ || snapshot_->busy || controls_.composing()) return;
  offerSearch(controls_.text(SharingControl::search));
}

bool SharedPeopleView::rowSelectionMayChange() {
  // Must allow the change while rendering, or the view's own selectRow() would be vetoed whenever
  // the snapshot is busy.
  if (rendering_ || !snapshot_) return true;
  return !snapshot_->busy;
}

void SharedPeopleView::rowSelectionChanged() {
  if (rendering_ || !snapshot_ || snapshot_->busy) return;
  const std::optional<std::size_t> row = controls_.selectedRow();
  if (!row || *row >= snapshot_->people.size()) return;
  // Copied because select() may render before it returns, which replaces `snapshot_` and would
  // leave a reference into it dangling.
  const std::string id = snapshot_->people[*row].id;
  actions_.select(id);
}

// Keeps two pairs consistent: editing a transcript requires reading it, and exporting audio
// requires playing it. Ticking the stronger box ticks the weaker, and clearing the weaker clears
// the stronger. If the second change is reported back here, it matches no branch, so the two
// cannot bounce.
void SharedPeopleView::optionChanged(SharingControl control) {
  if (rendering_ || !snapshot_ || snapshot_->busy) return;
  const bool on = controls_.checked(control);
  if (control == SharingControl::transcriptEdit && on)
    controls_.setChecked(SharingControl::transcriptRead, true);
  else if (control == SharingControl::transcriptRead && !on)
    controls_.setChecked(SharingControl::transcriptEdit, false);
  else if (control == SharingControl::audioExport && on)
    controls_.setChecked(SharingControl::audioPlay, true);
  else if (control == SharingControl::audioPlay && !on)
    controls_.setChecked(SharingControl::audioExport, false);
}

void SharedPeopleView::savePressed() {
  // An empty draft identity means that nobody is selected, so there is no one to save for.
  if (rendering_ || !snapshot_ || snapshot_->busy || !draftIdentity_) return;
  const bool collaborator = controls_.selectedIndex(SharingControl::role) == 1;
  // Starts from the capabilities received with the selection, so keys unknown to this view survive
  // the save.
  SharingCapabilities capabilities = draftCapabilities_;
  // No check box stands for this key; it follows the role. Choosing index 1 sends true, and any
  // other index sends false.
  capabilities["edit_note"] = collaborator;
  for (const CapabilityBox& box : kBoxes) capabilities[box.key] = controls_.checked(box.control);
  actions_.save(collaborator, capabilities);
}

void SharedPeopleView::revokePressed() {
  if (rendering_ || !snapshot_ || snapshot_->busy) return;
  const SharedPerson* person = selectedPerson();
  // The rule that enables the button, tested again against the latest snapshot.
  if (person == nullptr || !activeGrant(*person)) return;
  actions_.revoke();
}

// --- The public link section ----------------------------------------------------------

void SharedPeopleView::renderPublic(const PublicLinkSnapshot& snapshot) {
  // The former value is put back at the end instead of plain false, so a call made in the middle
  // of another render does not lift that render's guard.
  const bool wasRendering = rendering_;
  rendering_ = true;
  publicSnapshot_ = snapshot;
  const std::string identity = std::string(snapshot.loaded ? "true" : "false") + "|" +
                               std::to_string(snapshot.version) + "|" +
                               std::string(rawValue(snapshot.audience));
  // The popup is moved only when the loaded state, version or audience differs from last time,
  // which preserves a choice not yet applied. A pending audience overrides this: as long as one is
  // present, each render shows it in the popup.
  if (!publicIdentity_ || *publicIdentity_ != identity || snapshot.pendingAudience) {
    publicIdentity_ = identity;
    controls_.setSelectedIndex(SharingControl::publicAudience,
                               audienceIndex(snapshot.pendingAudience.value_or(snapshot.audience)));
  }
  controls_.setText(SharingControl::publicCurrent,
                    snapshot.loaded ? kCurrentPrefix + std::string(label(snapshot.audience))
                                    : std::string(kCurrentUnknown));
  controls_.setText(SharingControl::publicStatus, snapshot.status);
  // The link the copy button copies, shown as it is.
  controls_.setText(SharingControl::publicLink, snapshot.url.value_or(""));
  controls_.setVisible(SharingControl::publicLink, snapshot.url.has_value());
  // Comes last because it reads both the stored snapshot and the popup index set above.
  updatePublicControls();
  rendering_ = wasRendering;
}

PublicLinkAudience SharedPeopleView::selectedPublicAudience() const {
  const int index = controls_.selectedIndex(SharingControl::publicAudience);
  // A popup with nothing selected, or an index beyond the array, reads as the most restrictive
  // audience.
  if (index < 0 || index >= static_cast<int>(kPublicLinkAudiences.size()))
    return PublicLinkAudience::privateOnly;
  return kPublicLinkAudiences[static_cast<std::size_t>(index)];
}

bool SharedPeopleView::publicEnabled(SharingControl control) const {
  const PublicLinkAudience selected = selectedPublicAudience();
  const PublicLinkAudience current = publicSnapshot_.audience;
  const Phase phase = publicSnapshot_.phase;
  // Changing or removing the link is allowed only once its current state is known and no other
  // phase is under way.
  const bool settled = phase == Phase::ready && publicSnapshot_.loaded;
  constexpr PublicLinkAudience off = PublicLinkAudience::privateOnly;
  switch (control) {
    case SharingControl::publicAudience:
      return settled;
    case SharingControl::publicApply:
      // Refuses only private to private, which would change nothing. Choosing the audience already
      // in force stays possible unless it is private, since that reissues the link.
      return settled && (selected != off || current != off);
    case SharingControl::publicCopy:
      // Off while the popup shows another audience, so that the link copied matches the range on
      // screen.
      return publicSnapshot_.canCopy && selected == current;
    case SharingControl::publicRemove:
      return settled && current != off;
    case SharingControl::publicReload:
      return phase == Phase::ready || phase == Phase::unknown || phase == Phase::error;
    case SharingControl::publicRetry:
      return phase == Phase::unknown;
    default:
      return false;
  }
}

void SharedPeopleView::updatePublicControls() {
  for (SharingControl control :
       {SharingControl::publicAudience, SharingControl::publicApply, SharingControl::publicCopy,
        SharingControl::publicRemove, SharingControl::publicReload, SharingControl::publicRetry})
    controls_.setEnabled(control, publicEnabled(control));
  controls_.setVisible(SharingControl::publicRetry, publicEnabled(SharingControl::publicRetry));
  const PublicLinkAudience selected = selectedPublicAudience();
  // With a workspace link in force, selecting workspace labels the button as a reissue, while
  // selecting any other audience labels it as a change. Private never reads as a reissue.
  controls_.setText(SharingControl::publicApply, selected != PublicLinkAudience::privateOnly &&
                                                         selected == publicSnapshot_.audience
                                                     ? kReissue
                                                     : kApplyChange);
  // Describes the audience selected in the popup, so the consequence can be read before it is
  // applied.
  controls_.setText(SharingControl::publicNotice, audienceNotice(selected));
}

void SharedPeopleView::publicPressed(SharingControl control) {
  // Uses the rule that enables the buttons, worked out afresh from the snapshot and popup, so a
  // late press on a button that no longer applies does nothing.
  if (rendering_ || !publicEnabled(control)) return;
  switch (control) {
    case SharingControl::publicApply:
      actions_.changePublicLink(selectedPublicAudience());
      return;
    case SharingControl::publicRemove:
      // Ignores the popup: removing means switching to private, whatever is selected there.
      actions_.changePublicLink(PublicLinkAudience::privateOnly);
      return;
    case SharingControl::publicCopy:
      actions_.copyPublicLink();
      return;
    case SharingControl::publicReload:
      actions_.reloadPublicLink();
      return;
    case SharingControl::publicRetry:
      actions_.retryPublicLink();
      return;
    default:
      return;
  }
}

}  // namespace norvale
