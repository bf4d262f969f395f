/*
 * Drives the panel's view through fake controls and checks both directions: what a snapshot puts
 * on the panel, and which request a user's action sends back. Snapshots are made by hand, so no
 * coordinator runs and nothing answers a request; a test that needs the next state renders it
 * itself. Fixture receives the requests and also owns the controls and the view, and its counts
 * show when a step stayed silent. Most tests change one snapshot and render it again, so their
 * later steps depend on the earlier ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/sharing/panel/SharedPeopleView.h"
#include "features/sharing/rules/SharingCoordinator.h"
#include "platform/ui/FakeSharingPanelControls.h"

namespace norvale {
namespace shared_people_view_test {

using C = SharingControl;
using Phase = PublicLinkSnapshot::Phase;

// Without a grant state the person has no grant, and role and version are ignored. With one, the
// grant id is "g-" plus the person's id and the version is 3 by default, which selection
// identities such as "a|g-a|3|ACTIVE" rely on.
SharedPerson person(std::string id, std::string label,
                    std::optional<SharedGrantState> grantState = std::nullopt,
                    std::string role = "VIEWER", std::int64_t version = 3) {
  SharedPerson p{std::move(id), std::move(label), std::nullopt};
  // Reads p.id rather than id, which was moved from when p was built.
  if (grantState)
    p.grant =
        SharedGrant{"g-" + p.id, p.id, role, *grantState, version, SharingCoordinator::defaults()};
  return p;
}

const std::string kA = "11111111-2222-4333-8444-555555555555";
const std::string kB = "99999999-2222-4333-8444-555555555555";  // same last 8 as kA
const std::string kC = "abcdef01-2222-4333-8444-000000000001";

// Sets only the people and the selection. The rest keeps the empty snapshot's values, so a test
// turns on busy, searching or hasMore itself. Nothing checks that the selected id is among the
// people.
SharingSnapshot listing(std::vector<SharedPerson> people,
                        std::optional<std::string> selected = {}) {
  SharingSnapshot s = SharingCoordinator::emptySnapshot();
  s.people = std::move(people);
  s.selectedID = std::move(selected);
  return s;
}

// The view over fake controls that, like GTK, report programmatic changes;
// every request it makes is counted.
struct Fixture final : SharedPeopleActions {
  // Must stay ahead of the view: it is then built before the view and destroyed after it, as the
  // reference the view keeps requires.
  FakeSharingPanelControls controls;
  std::vector<std::string> searches;
  // The answer search() gives. False plays a coordinator that refuses the text; the attempt is
  // still recorded in searches, so refused offers count too.
  bool searchTaken = true;
  std::vector<std::string> selects;
  std::vector<std::pair<bool, SharingCapabilities>> saves;
  int mores = 0, revokes = 0, reloads = 0, retries = 0, copies = 0;
  std::vector<PublicLinkAudience> changes;
  // Last: what it reports while it is made finds the counts above.
  SharedPeopleView view{controls, *this};

  bool search(const std::string& t) override {
    searches.push_back(t);
    return searchTaken;
  }
  void select(const std::string& id) override { selects.push_back(id); }
  void more() override { ++mores; }
  void save(bool c, const SharingCapabilities& m) override { saves.emplace_back(c, m); }
  void revoke() override { ++revokes; }
  void changePublicLink(PublicLinkAudience a) override { changes.push_back(a); }
  void reloadPublicLink() override { ++reloads; }
  void retryPublicLink() override { ++retries; }
  void copyPublicLink() override { ++copies; }
  // The sum of all requests of every kind, so a zero or an unchanged total rules out a stray call
  // of a kind the test did not think of.
  int callbacks() const {
    return static_cast<int>(searches.size() + selects.size() + saves.size() + changes.size()) +
           mores + revokes + reloads + retries + copies;
  }
  bool enabled(C c) const { return controls.get(c).enabled; }
};

// Nothing is rendered here, so these texts and states come from the view's construction alone. The
// closing zero also covers the changes made to the controls during construction.
TEST(SharedPeopleView, OpensDisabledUntilTheFirstSnapshots) {
  Fixture f;
  EXPECT_FALSE(f.enabled(C::search));
  for (C c : {C::role, C::transcriptRead, C::save, C::revoke, C::publicAudience, C::publicApply,
              C::publicCopy, C::publicRemove, C::publicReload})
    EXPECT_FALSE(f.enabled(c));
  EXPECT_FALSE(f.controls.get(C::publicRetry).visible);
  EXPECT_EQ(f.controls.text(C::status), "共有相手を確認しています…");
  EXPECT_EQ(f.controls.text(C::publicCurrent), "現在の共有範囲を確認できていません");
  EXPECT_EQ(f.controls.text(C::publicStatus), "リンクの共有範囲を確認しています…");
  EXPECT_EQ(f.controls.text(C::publicApply), "共有範囲を変更");
  EXPECT_EQ(f.controls.selectedIndex(C::publicAudience), 0);
  EXPECT_EQ(f.callbacks(), 0);
}

TEST(SharedPeopleView, RenderingRaisesNoCallbackThoughTheControlsReportEveryChange) {
  Fixture f;
  SharingSnapshot s = listing(
      {person(kA, "佐藤", SharedGrantState::active, "COLLABORATOR"), person(kC, "鈴木")}, kA);
  // Values away from the defaults, so that rendering really moves the role pop-up and the boxes
  // and the controls have changes to report.
  s.collaborator = true;
  s.capabilities["transcript_read"] = true;
  s.capabilities["audio_export"] = true;
  s.capabilities["audio_play"] = true;
  f.view.render(s);
  PublicLinkSnapshot p;
  p.phase = Phase::ready;
  p.loaded = true;
  p.audience = PublicLinkAudience::workspace;
  p.version = 2;
  f.view.renderPublic(p);
  s.selectedID.reset();
  f.view.render(s);  // the selection and the boxes are cleared by the program
  EXPECT_EQ(f.callbacks(), 0);
}

TEST(SharedPeopleView, ShowsTheSelectedPersonAndTheirProposal) {
  Fixture f;
  SharingSnapshot s = listing({person(kA, "  佐藤  ", SharedGrantState::active, "COLLABORATOR"),
                               person(kB, kC), person(kC, "鈴木", SharedGrantState::revoked)},
                              kA);
  s.collaborator = true;
  s.capabilities["transcript_read"] = true;
  f.view.render(s);
  ASSERT_EQ(f.controls.rows().size(), 3u);
  // kA and kB share their last 8 characters: both get longer references.
  EXPECT_EQ(f.controls.rows()[0].name, "1222243338444555555555555 \u00B7 佐藤");
  EXPECT_EQ(f.controls.rows()[0].detail, "共同編集");
  // A label that is a UUID is no name.
  EXPECT_EQ(f.controls.rows()[1].name, "9222243338444555555555555 \u00B7 名前未設定");
  EXPECT_EQ(f.controls.rows()[1].detail, "未共有");
  EXPECT_EQ(f.controls.rows()[2].name, "00000001 \u00B7 鈴木");
  // A revoked grant reads the same as no grant at all.
  EXPECT_EQ(f.controls.rows()[2].detail, "未共有");
  EXPECT_EQ(f.controls.selectedRow(), 0u);
  // The name above the options repeats the whole row text, reference included, so two people with
  // the same label can still be told apart there.
  EXPECT_EQ(f.controls.text(C::selectedName), f.controls.rows()[0].name);
  EXPECT_EQ(f.controls.selectedIndex(C::role), 1);
  EXPECT_TRUE(f.controls.checked(C::transcriptRead));
  EXPECT_FALSE(f.controls.checked(C::audioPlay));
  EXPECT_TRUE(f.enabled(C::save));
  EXPECT_TRUE(f.enabled(C::revoke));
  EXPECT_EQ(f.controls.text(C::heading), "共有中の相手");

  // Selecting a person without an active grant: no stop-sharing.
  s.selectedID = kC;
  // The proposed role and capabilities sit in the snapshot, not in the person, so the test resets
  // them along with the selection. The new identity makes the view drop its draft and take these
  // over.
  s.collaborator = false;
  s.capabilities = SharingCoordinator::defaults();
  f.view.render(s);
  EXPECT_TRUE(f.enabled(C::save));
  EXPECT_FALSE(f.enabled(C::revoke));
  EXPECT_EQ(f.controls.selectedIndex(C::role), 0);
}

TEST(SharedPeopleView, ReferencesAndDisplayNames) {
  const std::vector<SharedPerson> pair = {person(kA, "a"), person(kB, "b")};
  EXPECT_EQ(SharedPeopleView::reference(kA, {person(kA, "a")}), "55555555");
  // Without hyphens both ids have 32 characters and differ only in the first 8. Tails of 8 to 24
  // characters are therefore equal, and the 25th from the end is the first to differ: "1" here,
  // "9" for kB.
  EXPECT_EQ(SharedPeopleView::reference(kA, pair), "1222243338444555555555555");
  EXPECT_EQ(SharedPeopleView::reference(kB, pair), "9222243338444555555555555");
  // An id with fewer than 8 characters comes back whole, only without its hyphens.
  EXPECT_EQ(SharedPeopleView::reference("ab-cd", {}), "abcd");
  EXPECT_EQ(SharedPeopleView::displayName(" \n "), "名前未設定");
  EXPECT_EQ(SharedPeopleView::displayName(kA), "名前未設定");
  // Only the ends are trimmed; the space between the two parts of the name stays.
  EXPECT_EQ(SharedPeopleView::displayName("\t佐藤 花子 "), "佐藤 花子");
  EXPECT_EQ(SharedPeopleView::selectionIdentity(person("a", "x", SharedGrantState::active)),
            "a|g-a|3|ACTIVE");
  EXPECT_EQ(SharedPeopleView::selectionIdentity(person("a", "x")), "a||-1|");
}

TEST(SharedPeopleView, UnsavedChoicesSurviveTheSameSelectionAndGoWithANewVersion) {
  Fixture f;
  SharingSnapshot s = listing({person(kA, "佐藤", SharedGrantState::active)}, kA);
  f.view.render(s);
  f.controls.toggle(C::audioExport);  // also turns audio play on
  EXPECT_TRUE(f.controls.checked(C::audioPlay));
  f.controls.choose(C::role, 1);
  // A new status text leaves person, grant id, version and state alone, so the identity is the
  // same and the draft survives.
  s.status = "別の文";
  f.view.render(s);
  EXPECT_TRUE(f.controls.checked(C::audioExport));
  EXPECT_EQ(f.controls.selectedIndex(C::role), 1);
  // Version 3 becomes 4, so the identity changes although the person is the same. The draft is
  // dropped and the snapshot's own proposal shows again: export off, role index 0.
  s.people[0].grant->version = 4;
  f.view.render(s);
  EXPECT_FALSE(f.controls.checked(C::audioExport));
  EXPECT_EQ(f.controls.selectedIndex(C::role), 0);
}

// Editing needs reading and export needs playing. Turning on the dependent box turns on the one it
// needs; turning off the needed box turns off its dependent.
TEST(SharedPeopleView, CapabilityBoxesKeepTheirDependencies) {
  struct Case {
    C toggled;
    bool startOn;
    C other;
    bool otherAfter;
  };
  const Case cases[] = {
      {C::transcriptEdit, false, C::transcriptRead, true},
      {C::transcriptRead, true, C::transcriptEdit, false},
      {C::audioExport, false, C::audioPlay, true},
      {C::audioPlay, true, C::audioExport, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    SharingSnapshot s = listing({person(kA, "佐藤")}, kA);
    // All four boxes start alike, so in each case the other box begins opposite to otherAfter and
    // has to move for the check to pass.
    for (const char* key : {"transcript_read", "edit_transcript", "audio_play", "audio_export"})
      s.capabilities[key] = c.startOn;
    f.view.render(s);
    f.controls.toggle(c.toggled);
    EXPECT_EQ(f.controls.checked(c.other), c.otherAfter);
    // Boxes change only the draft; nothing is sent before save is pressed.
    EXPECT_EQ(f.callbacks(), 0);
  }
}

TEST(SharedPeopleView, SaveAndRevokeSendTheChoice) {
  Fixture f;
  SharingSnapshot s = listing({person(kA, "佐藤", SharedGrantState::active)}, kA);
  s.capabilities["future_key"] = true;  // not shown: passed back unchanged
  f.view.render(s);
  f.controls.choose(C::role, 1);
  f.controls.toggle(C::transcriptRead);
  f.controls.press(C::save);
  // Stops the test here if nothing was saved, since the lines below index the first save. Their
  // at() calls also fail when a key is absent, not just when it has the wrong value.
  ASSERT_EQ(f.saves.size(), 1u);
  EXPECT_TRUE(f.saves[0].first);
  EXPECT_TRUE(f.saves[0].second.at("edit_note"));
  EXPECT_TRUE(f.saves[0].second.at("transcript_read"));
  EXPECT_FALSE(f.saves[0].second.at("audio_play"));
  EXPECT_TRUE(f.saves[0].second.at("future_key"));
  EXPECT_TRUE(f.saves[0].second.at("summary_read"));
  f.controls.press(C::revoke);
  EXPECT_EQ(f.revokes, 1);

  // Busy: nothing reacts, and the selection cannot move.
  s.busy = true;
  s.hasMore = true;
  s.people.push_back(person(kC, "鈴木"));
  f.view.render(s);
  EXPECT_FALSE(f.enabled(C::search));
  EXPECT_TRUE(f.controls.get(C::more).visible);
  EXPECT_FALSE(f.enabled(C::more));
  EXPECT_FALSE(f.enabled(C::save));
  // While busy the click on the second row leaves the selection on the first, so the options on
  // show keep belonging to the person being worked on.
  f.controls.clickRow(1);
  EXPECT_EQ(f.controls.selectedRow(), 0u);
  const int before = f.callbacks();
  f.controls.setEnabled(C::save, true);  // even a wrongly enabled button is checked
  f.controls.press(C::save);
  f.controls.setEnabled(C::revoke, true);
  f.controls.press(C::revoke);
  EXPECT_EQ(f.callbacks(), before);
}

TEST(SharedPeopleView, SearchRaisesOnlyCommittedTextAndCatchesUpAfterBusy) {
  Fixture f;
  f.view.render(listing({}));
  // Text still being composed in the input method is not committed and starts no search.
  f.controls.compose("", "さと");
  EXPECT_TRUE(f.searches.empty());
  f.controls.type("佐藤");
  // Clearing the field is a search of its own: "" differs from "佐藤", the text handed over last.
  f.controls.type("");
  EXPECT_EQ(f.searches, (std::vector<std::string>{"佐藤", ""}));
  EXPECT_EQ(f.controls.text(C::status), "まだ共有している相手はいません。");

  // Text committed while busy is searched once the list is idle again.
  SharingSnapshot busy = listing({});
  busy.busy = true;
  f.view.render(busy);
  f.controls.setEnabled(C::search, true);  // an input method commit can still land
  // Busy holds the text back, so the count stays at 2. The idle render below finds "sato" in the
  // field against "" as last searched and sends it as the third search.
  f.controls.type("sato");
  EXPECT_EQ(f.searches.size(), 2u);
  SharingSnapshot idle = listing({});
  idle.searching = true;
  f.view.render(idle);
  EXPECT_EQ(f.searches.back(), "sato");
  EXPECT_EQ(f.controls.text(C::heading), "検索結果");
  EXPECT_EQ(f.controls.text(C::status), "該当する相手が見つかりませんでした。");
  f.view.render(idle);
  EXPECT_EQ(f.searches.size(), 3u);

  // A catch-up the coordinator refused (a save's re-list was still under
  // way) is offered again at the next idle render, and only then recorded.
  f.view.render(busy);
  f.controls.setEnabled(C::search, true);
  f.controls.type("鈴木");
  // The refused offer is the fourth entry. The view does not remember it as searched, so the next
  // idle render sends the same text as the fifth; once that is taken, a further render adds
  // nothing.
  f.searchTaken = false;
  f.view.render(idle);
  EXPECT_EQ(f.searches.back(), "鈴木");
  f.searchTaken = true;
  f.view.render(idle);
  EXPECT_EQ(f.searches.size(), 5u);
  EXPECT_EQ(f.searches.back(), "鈴木");
  f.view.render(idle);
  EXPECT_EQ(f.searches.size(), 5u);
}

TEST(SharedPeopleView, RowClicksSelectAndMoreAsksForMore) {
  Fixture f;
  SharingSnapshot s = listing({person(kA, "佐藤"), person(kC, "鈴木")});
  s.hasMore = true;
  f.view.render(s);
  EXPECT_EQ(f.controls.text(C::selectedName), "共有する相手を選んでください");
  EXPECT_FALSE(f.enabled(C::save));
  // The request carries the id of the person in that row, not the row's index.
  f.controls.clickRow(1);
  EXPECT_EQ(f.selects, std::vector<std::string>{kC});
  f.controls.press(C::more);
  EXPECT_EQ(f.mores, 1);
}

TEST(SharedPeopleView, ThePublicSectionFollowsItsPhase) {
  struct Case {
    Phase phase;
    bool loaded;
    bool reload;
    bool retry;
    bool audience;
  };
  // Audience can be changed only when the phase is ready and the link is loaded. Retry appears in
  // the unknown phase alone, where the audience stays locked even though a loaded one is shown.
  const Case cases[] = {
      {Phase::loading, false, false, false, false}, {Phase::ready, true, true, false, true},
      {Phase::ready, false, true, false, false},    {Phase::saving, true, false, false, false},
      {Phase::unknown, true, true, true, false},    {Phase::error, false, true, false, false},
      {Phase::denied, false, false, false, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    PublicLinkSnapshot p;
    p.phase = c.phase;
    p.loaded = c.loaded;
    // A shared audience is needed for the remove button to follow the audience column; a private
    // link has nothing to remove, even when ready.
    p.audience = PublicLinkAudience::workspace;
    p.version = 3;
    f.view.renderPublic(p);
    EXPECT_EQ(f.enabled(C::publicReload), c.reload) << static_cast<int>(c.phase);
    EXPECT_EQ(f.enabled(C::publicRetry), c.retry);
    EXPECT_EQ(f.controls.get(C::publicRetry).visible, c.retry);
    EXPECT_EQ(f.enabled(C::publicAudience), c.audience);
    EXPECT_EQ(f.enabled(C::publicRemove), c.audience);
    // The text depends on loaded, not on the phase: saving and unknown still show the last known
    // audience.
    EXPECT_EQ(f.controls.text(C::publicCurrent),
              c.loaded ? "現在の範囲\u3000ワークスペース内" : "現在の共有範囲を確認できていません");
  }
}

TEST(SharedPeopleView, ThePublicPopUpKeepsAnUnappliedChoiceUntilTheLinkChanges) {
  Fixture f;
  PublicLinkSnapshot p;
  p.phase = Phase::ready;
  p.loaded = true;
  p.version = 1;
  f.view.renderPublic(p);
  EXPECT_FALSE(f.enabled(C::publicApply));  // private, private chosen
  EXPECT_FALSE(f.enabled(C::publicRemove));
  // Pop-up indexes are 0 for private, 1 for workspace and 2 for the public link.
  f.controls.choose(C::publicAudience, 1);
  EXPECT_TRUE(f.enabled(C::publicApply));
  EXPECT_EQ(f.controls.text(C::publicNotice),
            "ワークスペースのメンバーがリンクから閲覧できます。共有範囲の変更や再発行で、以前のリ"
            "ンクは使えなくなります。");
  p.status = "別の文";
  f.view.renderPublic(p);  // same identity: the choice stays
  EXPECT_EQ(f.controls.selectedIndex(C::publicAudience), 1);
  f.controls.press(C::publicApply);
  EXPECT_EQ(f.changes, std::vector<PublicLinkAudience>{PublicLinkAudience::workspace});

  // The user's choice was index 1, yet the pending audience moves the pop-up to 2.
  p.phase = Phase::saving;
  p.pendingAudience = PublicLinkAudience::publicLink;
  f.view.renderPublic(p);  // a pending change always shows
  EXPECT_EQ(f.controls.selectedIndex(C::publicAudience), 2);

  p.phase = Phase::ready;
  p.pendingAudience.reset();
  p.audience = PublicLinkAudience::workspace;
  p.version = 2;
  p.canCopy = true;
  // Still the panel of the previous render; the changes just made to p reach it only with the next
  // renderPublic().
  EXPECT_FALSE(f.controls.get(C::publicLink).visible);  // no link yet
  p.url = "https://app.example.jp/share#token=abc";
  f.view.renderPublic(p);  // a new version: the pop-up shows the link's audience
  EXPECT_TRUE(f.controls.get(C::publicLink).visible);
  EXPECT_EQ(f.controls.text(C::publicLink), "https://app.example.jp/share#token=abc");
  EXPECT_EQ(f.controls.selectedIndex(C::publicAudience), 1);
  // With the pop-up on the link's current shared audience there is no range to change, so the same
  // button offers to reissue the link. Choosing another audience turns it back.
  EXPECT_EQ(f.controls.text(C::publicApply), "リンクを再発行");
  EXPECT_TRUE(f.enabled(C::publicCopy));
  f.controls.choose(C::publicAudience, 2);
  EXPECT_FALSE(f.enabled(C::publicCopy));  // the pop-up is not the current audience
  EXPECT_EQ(f.controls.text(C::publicApply), "共有範囲を変更");
  f.controls.press(C::publicRemove);  // whatever the pop-up shows
  EXPECT_EQ(f.changes.back(), PublicLinkAudience::privateOnly);
  // Returns the pop-up to the current audience, without which copying stays disabled.
  f.controls.choose(C::publicAudience, 1);
  f.controls.press(C::publicCopy);
  f.controls.press(C::publicReload);
  EXPECT_EQ(f.copies, 1);
  EXPECT_EQ(f.reloads, 1);
  f.controls.press(C::publicRetry);  // hidden in ready
  EXPECT_EQ(f.retries, 0);
}

}  // namespace shared_people_view_test
}  // namespace norvale
