#pragma once

#include <string>

namespace norvale::servicedouble {

class AccessAccounts;
class MeetingStore;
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

// Adds "大きなノート" to the fixture workspace: `blocks` paragraphs of about
// 2 KiB each in RAW (MeetingStore::largeNote), ENHANCED empty.
void addLargeFixtureNote(MeetingStore& meetings, const FixtureIdentity& identity, int blocks);

}  // namespace norvale::servicedouble
