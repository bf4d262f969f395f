#pragma once

#include <string>

namespace norvale::servicedouble {

class AccessAccounts;
class FolderDocumentStore;
class FolderStore;
class MeetingStore;
class PaletteStore;
class RecipeStore;
class SessionAccounts;

// Who the fixture session is: the application's fixture session mode signs
// in with these (scripts/run passes the same defaults).
struct FixtureIdentity {
  std::string userID = "00000000-0000-4000-8000-00000000a001";
  std::string workspaceID = "00000000-0000-4000-8000-00000000b001";
  std::string accessToken = "fixture-access-token";
  std::string refreshToken = "fixture-refresh-token";
  // The trial access status, as refresh grants and the access accounts
  // report it.
  std::string pilotStatus = "ACTIVE";
  std::string displayName = "検証ユーザー";
  std::string email = "fixture@example.invalid";
};

// The seeded meetings' ids, fixed so that scripts and benchmarks can open them.
struct FixtureMeetings {
  // "定例ミーティング": three paragraphs in RAW, ENHANCED empty.
  static constexpr char kRegular[] = "00000000-0000-4000-8000-00000000c001";
  // "顧客打ち合わせ": a heading and bullets in ENHANCED, RAW empty.
  static constexpr char kCustomer[] = "00000000-0000-4000-8000-00000000c002";
  // "大きなノート", added only by addLargeFixtureNote().
  static constexpr char kLarge[] = "00000000-0000-4000-8000-00000000c003";
  // The n-th meeting of seedFixtureMeetings (n from 1).
  static std::string seeded(int n);
};

// Signs the fixture user in (its access and refresh tokens, an empty token
// skipped), gives it its profile, its trial access with `workspaceID` as its
// one personal workspace and the right to create notes there, and adds the
// two meetings of FixtureMeetings.
void seedFixture(SessionAccounts& accounts, AccessAccounts& access, MeetingStore& meetings,
                 const FixtureIdentity& identity = {});

// Adds `count` more meetings to the fixture workspace, for a home list to
// page through: the last six weeks, newest first in id order, dated in three
// time zones; about two thirds by the fixture user (six of them in the
// trash), the rest by four colleagues who share them read-only. Titles and
// notes carry searchable words ("予算", "採用"). Ids are fixed:
// FixtureMeetings::seeded(1 ... count).
void seedFixtureMeetings(MeetingStore& meetings, const FixtureIdentity& identity, int count);

// The seeded folders' ids, fixed like the meetings'.
struct FixtureFolders {
  // The n-th folder of seedFixtureFolders (n from 1).
  static std::string seeded(int n);
  // The name of the n-th folder: six departments ("経営企画", "営業", "採用",
  // "開発", "広報", "総務"), then "プロジェクト07" and so on.
  static std::string name(int n);
};

// Adds `count` folders to the fixture workspace's palette and files the
// seeded meetings 1 ... `meetings` that exist into the first six of them in
// turn (meeting n into folder (n - 1) % 6 + 1, when count >= 6), so that a
// folder holds some of every topic.
void seedFixtureFolders(PaletteStore& palette, MeetingStore& meetings,
                        const FixtureIdentity& identity, int count, int meetingCount);

// The same `count` folders as the folders pane sees them, in two levels:
// the six departments directly in the fixture user's private space, every
// other folder below one of them in turn; each seeded meeting 1 ...
// `meetingCount` in its department, as seedFixtureFolders files it. A TEAM
// space with one read-only folder ("全社共有") is added beside them.
void seedFixtureFolderTree(FolderStore& folders, MeetingStore& meetings,
                           const FixtureIdentity& identity, int count, int meetingCount);

// The fixture user's active meetings of the fixture workspace (the two of
// seedFixture, "大きなノート" when added, the seeded 1 ... `meetingCount`) as
// the notes a recipe can run on: the run target search finds each by its
// title.
void seedFixtureRecipeTargets(RecipeStore& recipes, const MeetingStore& meetings,
                              const FixtureIdentity& identity, int meetingCount);

// Documents in the first five fixture folders: a PDF, a text file and a
// text document each (the first folder also a PNG and a document still
// scanning), so that the documents tab has something of every kind.
void seedFixtureFolderDocuments(FolderDocumentStore& documents);

// Adds "大きなノート" to the fixture workspace: `blocks` paragraphs of about
// 2 KiB each in RAW (MeetingStore::largeNote), ENHANCED empty.
void addLargeFixtureNote(MeetingStore& meetings, const FixtureIdentity& identity, int blocks);

}  // namespace norvale::servicedouble
