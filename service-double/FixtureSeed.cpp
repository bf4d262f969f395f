#include "service-double/FixtureSeed.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "service-double/AccountRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;

// Block ids of the seeded notes: fixed, distinct per note.
std::string blockID(int note, int block) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-0000000d%02d%02d", note, block);
  return id;
}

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

json note(const std::string& meetingID, const char* kind, json blocks) {
  return {{"meeting_id", meetingID},
          {"kind", kind},
          {"revision", 1},
          {"order_version", 1},
          {"blocks", std::move(blocks)},
          {"origin_annotations", json::object()},
          {"evidence_links", json::array()}};
}

}  // namespace

void seedFixture(SessionAccounts& accounts, AccessAccounts& access, MeetingStore& meetings,
                 const FixtureIdentity& identity) {
  if (!identity.accessToken.empty()) accounts.addAccessToken(identity.accessToken, identity.userID);
  if (!identity.refreshToken.empty()) {
    accounts.addRefreshToken(identity.refreshToken, identity.userID, identity.pilotStatus);
  }
  accounts.setProfile(identity.userID, identity.displayName, identity.email);
  access.setPilot(identity.userID, identity.pilotStatus);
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

void addLargeFixtureNote(MeetingStore& meetings, const FixtureIdentity& identity, int blocks) {
  const std::string id = FixtureMeetings::kLarge;
  meetings.addMeeting(identity.workspaceID, identity.userID, "大きなノート", id);
  meetings.setNote(id, "RAW", MeetingStore::largeNote(id, "RAW", blocks));
}

}  // namespace norvale::servicedouble
