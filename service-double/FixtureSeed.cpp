/*
 * Fills the stores behind the service double's routes with one fixture user, a workspace, and
 * meetings, folders and documents. Ids of seeded meetings and folders are a number printed into a
 * fixed pattern, so functions reach the same item by calling seeded() with the same number and
 * pass no handles between them. Order matters: seedFixture first, then the meetings, then the
 * folder and recipe functions that build on them. Dates count back from the current time, while
 * ids and texts stay the same from run to run.
 */
#include "service-double/FixtureSeed.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "service-double/AccountRoutes.h"
#include "service-double/FolderDocumentStore.h"
#include "service-double/FolderStore.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/PaletteRoutes.h"
#include "service-double/RecipeRoutes.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;

// Block ids of the seeded notes: fixed, distinct per note.
std::string blockID(int note, int block) {
  // 36 characters and the terminating null. Note 2, block 3 gives an id ending in 0d0203. Keep
  // both numbers within 0 to 99: snprintf would cut a longer result off at the end, and two ids
  // could become equal.
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-0000000d%02d%02d", note, block);
  return id;
}

// Puts one unmarked, unlinked run of text into a block beside its version. The level is json so
// that a heading can pass a number and other kinds null.
json block(std::string id, const char* kind, json level, std::string text) {
  return {
      {"block",
       {{"id", std::move(id)},
        {"parent_id", nullptr},
        {"kind", kind},
        {"level", std::move(level)},
        {"checked", nullptr},
        {"inlines",
         json::array({{{"text", std::move(text)}, {"marks", json::array()}, {"href", nullptr}}})},
        {"image_attachment_id", nullptr}}},
      {"version", 1}};
}

// The meeting id and kind are also given to setNote, and the two pairs have to match. Callers
// build blocks with json::array, because a brace list of pairs that start with a string would
// become an object.
json note(const std::string& meetingID, const char* kind, json blocks) {
  return {{"meeting_id", meetingID},
          {"kind", kind},
          {"revision", 1},
          {"order_version", 1},
          {"blocks", std::move(blocks)},
          {"origin_annotations", json::object()},
          {"evidence_links", json::array()}};
}

// An instant as the service writes it, to the second, in UTC.
std::string utcText(std::chrono::system_clock::time_point at) {
  // The text has a fixed width with the largest unit first, so comparing two of them as strings
  // compares the instants.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

struct SeedTopic {
  const char* title;
  const char* first;
  const char* second;
};

// Titles with what their notes say; "予算" and "採用" turn up in titles and
// in notes whose title does not name them.
constexpr std::array<SeedTopic, 10> kTopics = {{
    {"四半期予算の見直し", "広告費の予算を一割減らす案を検討しました。",
     "次回までに部門別の内訳を用意します。"},
    {"採用面接の振り返り", "三名の候補者について評価をすり合わせました。",
     "二次面接の日程を来週中に確定します。"},
    {"週次定例", "各チームの進捗を共有しました。", "採用の状況は来週の定例で報告します。"},
    {"プロダクト企画会議", "新機能の優先順位を決めました。",
     "開発予算の上限を確認する必要があります。"},
    {"顧客ヒアリング", "導入後の運用について要望を伺いました。", "見積もりを今月中に送付します。"},
    {"採用計画の相談", "エンジニア二名の採用枠を確保しました。", "募集要項の初稿を共有します。"},
    {"開発進捗の共有", "リリース前の検証項目を洗い出しました。",
     "不具合の修正は金曜日までに終えます。"},
    {"デザインレビュー", "画面遷移の案を二つに絞りました。", "ユーザーテストの予算を申請します。"},
    {"営業戦略ミーティング", "重点顧客のリストを更新しました。",
     "来期の予算配分について意見を集めます。"},
    {"1on1", "今期の目標と進め方を話しました。", "次回は二週間後に行います。"},
}};

// As 3 does not divide 10, a topic that comes round again lands in another zone: meeting 1 is in
// Asia/Tokyo, meeting 11 in America/Los_Angeles.
constexpr std::array<const char*, 3> kZones = {"Asia/Tokyo", "America/Los_Angeles",
                                               "Europe/London"};

struct Colleague {
  const char* id;
  const char* name;
};
constexpr std::array<Colleague, 4> kColleagues = {{
    {"00000000-0000-4000-8000-00000000a101", "佐藤 花子"},
    {"00000000-0000-4000-8000-00000000a102", "鈴木 一郎"},
    {"00000000-0000-4000-8000-00000000a103", "高橋 美咲"},
    {"00000000-0000-4000-8000-00000000a104", "田中 健太"},
}};

// The fixture user's rights on a colleague's meeting: reading and playing, but no editing and no
// audio export.
json readOnlyAccess() {
  return {{"edit_note", false},      {"summary_read", true}, {"raw_read", true},
          {"transcript_read", true}, {"audio_play", true},   {"edit_transcript", false},
          {"evidence_read", true},   {"audio_export", false}};
}

}  // namespace

// 12 gives an id ending in 0e0012. The letter before the digits, e here, d for blocks and f for
// folders, keeps the ranges apart. n has four digits at most: 10000 would be cut to the id of
// 1000.
std::string FixtureMeetings::seeded(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-0000000e%04d", n);
  return id;
}

void seedFixtureMeetings(MeetingStore& meetings, const FixtureIdentity& identity, int count) {
  // The divisions by count below rely on this check.
  if (count <= 0) return;
  const auto now = std::chrono::system_clock::now();
  const auto span = std::chrono::hours(24 * 42);
  // A third, rounded up: of 118 meetings 40 go to the colleagues and 78 to the user.
  const int others = (count + 2) / 3;
  int mine = 0;
  for (int i = 0; i < count; ++i) {
    const std::string id = FixtureMeetings::seeded(i + 1);
    // After ten meetings the topics start over and the round in the title goes up, which keeps
    // titles distinct: meeting 11 has the topic of meeting 1, but as 第2回.
    const SeedTopic& topic = kTopics[static_cast<std::size_t>(i) % kTopics.size()];
    const std::string title = std::string(topic.title) + "（第" +
                              std::to_string(i / static_cast<int>(kTopics.size()) + 1) + "回）";
    // Spread the colleagues' meetings evenly among the user's.
    const bool colleague = ((i + 1) * others) / count != (i * others) / count;
    // Multiplying before dividing spreads the steps evenly in whole hours: with 118 meetings, i =
    // 1 lies 8 hours and i = 2 lies 17 hours behind the first. Up to 1008 meetings, the hours in
    // the span, no two share an instant; beyond that some neighbours would.
    const auto at = now - std::chrono::hours(2) - span * i / count;
    json fields = {{"occurred_at", utcText(at)},
                   {"created_at", utcText(at)},
                   {"timezone", kZones[static_cast<std::size_t>(i) % kZones.size()]}};
    // The running share i * others / count goes up by one exactly as many times as others says.
    // With 118 and 40 it first does so at i = 2, from 80 / 118 = 0 to 120 / 118 = 1, so meeting 3
    // is the first by a colleague.
    if (colleague) {
      const Colleague& who = kColleagues[static_cast<std::size_t>(i) % kColleagues.size()];
      meetings.addMeeting(identity.workspaceID, who.id, title, id);
      meetings.setAccess(id, identity.userID, readOnlyAccess(), false);
      fields["author"] = {{"user_id", who.id}, {"display_name", who.name}};
    } else {
      meetings.addMeeting(identity.workspaceID, identity.userID, title, id);
      fields["author"] = {{"user_id", identity.userID}, {"display_name", identity.displayName}};
      // Counts the user's own meetings from zero and takes 5, 18, 31 and so on. Among 78 that
      // makes six, the last at 70; with five or fewer own meetings the trash stays empty.
      if (mine++ % 13 == 5) {
        fields["lifecycle"] = "TRASHED";
        // Trashed a day ago and restorable for 29 more days, so the 30-day window is open whenever
        // the seed runs.
        fields["trashed_at"] = utcText(now - std::chrono::hours(24));
        fields["restore_until"] = utcText(now + std::chrono::hours(24 * 29));
      }
    }
    meetings.setRecordFields(id, fields);
    char first[37];
    char second[37];
    // The meeting number fills six digits and the last three tell the two blocks apart: meeting 12
    // has 00f000012001 and 00f000012002.
    std::snprintf(first, sizeof first, "00000000-0000-4000-8000-00f%06d001", i + 1);
    std::snprintf(second, sizeof second, "00000000-0000-4000-8000-00f%06d002", i + 1);
    meetings.setNote(id, "RAW",
                     note(id, "RAW",
                          json::array({block(first, "PARAGRAPH", nullptr, topic.first),
                                       block(second, "PARAGRAPH", nullptr, topic.second)})));
  }
}

void seedFixture(SessionAccounts& accounts, AccessAccounts& access, MeetingStore& meetings,
                 const FixtureIdentity& identity) {
  if (!identity.accessToken.empty()) accounts.addAccessToken(identity.accessToken, identity.userID);
  if (!identity.refreshToken.empty()) {
    accounts.addRefreshToken(identity.refreshToken, identity.userID, identity.pilotStatus);
  }
  accounts.setProfile(identity.userID, identity.displayName, identity.email);
  access.setPilot(identity.userID, identity.pilotStatus);
  // Two stores hold the workspace separately: one for the user's list of workspaces, one for the
  // right to create meetings there. Both need the same id.
  access.addWorkspace(identity.userID, identity.workspaceID);
  meetings.allowWorkspace(identity.userID, identity.workspaceID);

  const std::string regular = FixtureMeetings::kRegular;
  meetings.addMeeting(identity.workspaceID, identity.userID, "定例ミーティング", regular);
  meetings.setNote(
      regular, "RAW",
      note(regular, "RAW",
           json::array({
               block(blockID(1, 1), "PARAGRAPH", nullptr, "今週の進捗を共有しました。"),
               block(blockID(1, 2), "PARAGRAPH", nullptr, "リリース日は来月の第二週で確定です。"),
               block(blockID(1, 3), "PARAGRAPH", nullptr, "次回までに検証環境の手順をまとめます。"),
           })));

  const std::string customer = FixtureMeetings::kCustomer;
  meetings.addMeeting(identity.workspaceID, identity.userID, "顧客打ち合わせ", customer);
  meetings.setNote(customer, "ENHANCED",
                   note(customer, "ENHANCED",
                        json::array({
                            block(blockID(2, 1), "HEADING", 2, "決定事項"),
                            block(blockID(2, 2), "BULLET", nullptr, "見積もりを今週中に送付する"),
                            block(blockID(2, 3), "BULLET", nullptr, "導入は三月から段階的に進める"),
                            block(blockID(2, 4), "BULLET", nullptr, "次回の打ち合わせは二週間後"),
                        })));
}

std::string FixtureFolders::seeded(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-0000000f%04d", n);
  return id;
}

std::string FixtureFolders::name(int n) {
  // In the order of the folder numbers. The literal 6 in the two folder seeding functions is the
  // length of this table and has to change with it.
  static constexpr std::array<const char*, 6> kDepartments = {"経営企画", "営業", "採用",
                                                              "開発",     "広報", "総務"};
  if (n >= 1 && n <= static_cast<int>(kDepartments.size()))
    return kDepartments[static_cast<std::size_t>(n - 1)];
  // The six kana take 18 bytes in UTF-8, which leaves room for any int and the terminating null.
  char name[32];
  std::snprintf(name, sizeof name, "プロジェクト%02d", n);
  return name;
}

void seedFixtureFolders(PaletteStore& palette, MeetingStore& meetings,
                        const FixtureIdentity& identity, int count, int meetingCount) {
  for (int n = 1; n <= count; ++n)
    palette.addFolder(identity.workspaceID, FixtureFolders::seeded(n), FixtureFolders::name(n));
  // With fewer than six folders the rotation below would name folders that were not added.
  if (count < 6) return;
  // Meeting 6 goes into folder 6 and meeting 7 into folder 1 again. seedFixtureFolderTree repeats
  // the formula; keep the two alike so that both stores agree on where a meeting lies.
  for (int n = 1; n <= meetingCount; ++n)
    meetings.setRecordFields(
        FixtureMeetings::seeded(n),
        {{"folder_ids", json::array({FixtureFolders::seeded((n - 1) % 6 + 1)})}});
}

void seedFixtureFolderTree(FolderStore& folders, MeetingStore& meetings,
                           const FixtureIdentity& identity, int count, int meetingCount) {
  folders.seedWorkspace(identity.workspaceID, identity.userID);
  for (int n = 1; n <= count; ++n) {
    std::optional<std::string> parent;
    // Folder 7 goes below 1, 12 below 6 and 13 below 1 again. A parent's number is at most 6, so
    // it has been added before the child that names it.
    if (n > 6) parent = FixtureFolders::seeded((n - 7) % 6 + 1);
    folders.addFolder(identity.workspaceID, identity.userID, FixtureFolders::name(n), parent,
                      FixtureFolders::seeded(n));
  }
  folders.addTeamFolder(identity.workspaceID, "全社共有");
  for (int n = 1; n <= meetingCount; ++n) {
    const std::string id = FixtureMeetings::seeded(n);
    const std::optional<json> record = meetings.meeting(id, identity.userID);
    // A meeting the store does not return for the user is skipped, so the meetings have to be
    // seeded before this runs.
    if (!record) continue;
    // Stays empty with fewer than six folders; the meeting is then added without one.
    std::set<std::string> filed;
    if (count >= 6) filed.insert(FixtureFolders::seeded((n - 1) % 6 + 1));
    folders.addMeeting(identity.workspaceID, {id, record->value("title", "")}, filed);
  }
  for (const char* id : {FixtureMeetings::kRegular, FixtureMeetings::kCustomer}) {
    if (const std::optional<json> record = meetings.meeting(id, identity.userID)) {
      folders.addMeeting(identity.workspaceID, {id, record->value("title", "")});
    }
  }
}

void addLargeFixtureNote(MeetingStore& meetings, const FixtureIdentity& identity, int blocks) {
  const std::string id = FixtureMeetings::kLarge;
  meetings.addMeeting(identity.workspaceID, identity.userID, "大きなノート", id);
  meetings.setNote(id, "RAW", MeetingStore::largeNote(id, "RAW", blocks));
}

void seedFixtureRecipeTargets(RecipeStore& recipes, const MeetingStore& meetings,
                              const FixtureIdentity& identity, int meetingCount) {
  std::vector<std::string> ids = {FixtureMeetings::kRegular, FixtureMeetings::kCustomer,
                                  FixtureMeetings::kLarge};
  for (int n = 1; n <= meetingCount; ++n) ids.push_back(FixtureMeetings::seeded(n));
  for (const std::string& id : ids) {
    const std::optional<json> record = meetings.meeting(id, identity.userID);
    // The large note is in the list whether or not it was added, and drops out here when there is
    // no record. A record without a lifecycle counts as not active.
    if (!record || record->value("lifecycle", "") != "ACTIVE") continue;
    recipes.addMeetingTarget(identity.workspaceID, id, record->value("title", ""));
  }
}

// Takes no folder count: it writes to folders 1 to 5 by id, so seed at least five.
void seedFixtureFolderDocuments(FolderDocumentStore& documents) {
  static const char kPDF[] = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";
  for (int n = 1; n <= 5; ++n) {
    const std::string folder = FixtureFolders::seeded(n);
    const std::string name = FixtureFolders::name(n);
    documents.addFile(folder, name + "の方針.pdf", "application/pdf", kPDF);
    documents.addFile(folder, name + "メモ.txt", "text/plain",
                      name + "の共有メモです。\n次回までに資料を確認します。\n");
    documents.addText(folder, name + "の議事メモ", "決定事項\n・担当を決める\n・日程を確認する");
    if (n == 1) {
      // Just the eight-byte PNG signature, with no image data behind it.
      documents.addFile(folder, "組織図.png", "image/png", std::string("\x89PNG\r\n\x1a\n", 8));
      documents.addFile(folder, "受付中の資料.pdf", "application/pdf", kPDF, "SCANNING");
    }
  }
}

}  // namespace norvale::servicedouble
