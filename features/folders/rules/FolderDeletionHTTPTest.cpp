/*
 * Exercises the strict readers by taking a valid reply, changing one aspect and checking whether
 * it is still accepted. readsWithoutRefusal() turns the expected exception into a boolean, so the
 * tables can list accepted and refused cases side by side. The last test covers the related move
 * preview, whose token has another tag and whose length limit is probed from both sides.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderDeletionHTTP.h"
#include "features/folders/rules/FolderHTTP.h"

namespace norvale {
namespace {

using nlohmann::json;

constexpr char kSource[] = "22222222-2222-4222-8222-222222222222";

// The baseline must pass as it stands, or a refused case would prove nothing. The source id is
// second because the folder list has to be in ascending order.
json previewReply() {
  return {{"action", "DELETE"},
          {"id", kSource},
          {"token", "dl1.0123456789abcdef.part." + std::string(43, 'x')},
          {"hash", std::string(64, 'a')},
          {"expires_at", "2027-01-15T08:00:00.123Z"},
          {"affected_folder_ids", json::array({"11111111-1111-4111-8111-111111111111", kSource})},
          {"affected_meeting_ids", json::array()},
          {"affected_folder_document_ids", json::array()},
          {"warnings", json::array({std::string(FolderDeletionHTTP::warning)})}};
}

bool readsWithoutRefusal(const std::function<void()>& read) {
  try {
    read();
    return true;
  } catch (const FolderConfirmationFailure& failure) {
    // The kind is checked too, so a refusal for another reason fails the test. Exceptions of other
    // types are not caught here and reach the test framework.
    EXPECT_EQ(failure.kind(), FolderConfirmationFailure::Kind::responseInvalid);
    return false;
  }
}

TEST(FolderDeletionHTTP, PreviewNeedsItsNineKeysSortedListsAndTheSource) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool accepted;
  };
  json thousand = json::array();
  for (int i = 0; i < 1000; ++i) {
    // 36 characters of the id and the terminating zero. The zero-padded counter makes the ids
    // ascend as text, so the list keeps the required order.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    thousand.push_back(id);
  }
  json thousandOne = thousand;
  // Sorts after the last generated id, which ends in 000000000999, so the list stays ordered and
  // unique and only its length of 1001 can cause the refusal.
  thousandOne.push_back("00000000-0000-4000-8000-999999999999");
  const Case cases[] = {
      {"as sent", [](json&) {}, true},
      {"without fraction", [](json& r) { r["expires_at"] = "2027-01-15T08:00:00Z"; }, true},
      {"tenth key", [](json& r) { r["extra"] = true; }, false},
      {"missing key", [](json& r) { r.erase("hash"); }, false},
      {"move action", [](json& r) { r["action"] = "MOVE"; }, false},
      {"move token",
       [](json& r) { r["token"] = "v1.0123456789abcdef.part." + std::string(43, 'x'); }, false},
      {"source missing",
       [](json& r) {
         // Well formed in itself; the only thing wrong is that the requested folder is absent.
         r["affected_folder_ids"] = json::array({"11111111-1111-4111-8111-111111111111"});
       },
       false},
      {"unsorted",
       [](json& r) {
         // The same two ids as the baseline in reverse, so only the order can be refused.
         r["affected_folder_ids"] = json::array({kSource, "11111111-1111-4111-8111-111111111111"});
       },
       false},
      {"duplicate",
       [](json& r) {
         // Contains the source and is not descending, which leaves the repetition as the cause.
         r["affected_folder_ids"] = json::array({kSource, kSource});
       },
       false},
      {"upper case",
       [](json& r) {
         r["affected_folder_ids"] = json::array({"22222222-2222-4222-8222-22222222222A"});
       },
       false},
      {"1000 notes", [&](json& r) { r["affected_meeting_ids"] = thousand; }, true},
      {"1001 notes", [&](json& r) { r["affected_meeting_ids"] = thousandOne; }, false},
      {"warning twice",
       [](json& r) { r["warnings"].push_back(std::string(FolderDeletionHTTP::warning)); }, false},
      {"short hash", [](json& r) { r["hash"] = std::string(63, 'a'); }, false},
      {"upper-case hash", [](json& r) { r["hash"] = std::string(64, 'A'); }, false},
      {"a date only", [](json& r) { r["expires_at"] = "2027-01-15"; }, false},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one change does not carry over into the next.
    json reply = previewReply();
    c.change(reply);
    EXPECT_EQ(readsWithoutRefusal([&] { FolderDeletionHTTP::preview(reply, kSource); }), c.accepted)
        << c.name;
  }
  const FolderDeletionHTTP::Preview preview = FolderDeletionHTTP::preview(previewReply(), kSource);
  EXPECT_EQ(preview.folderIDs.size(), 2u);
  // The fraction .123 of a second is 123,000 microseconds, which shows that the milliseconds
  // survive the parsing.
  EXPECT_EQ(preview.expiresAt.time_since_epoch().count() % 1'000'000, 123'000);
}

TEST(FolderDeletionHTTP, TombstoneIsOneVersionOnAndDeleted) {
  const json good = {{"action", "DELETE"}, {"id", kSource}, {"version", 8}, {"deleted", true}};
  // The folder had version 7 before the deletion, so the tombstone must carry 8.
  EXPECT_TRUE(readsWithoutRefusal([&] { FolderDeletionHTTP::tombstone(good, kSource, 7); }));
  struct Case {
    const char* name;
    json reply;
    std::int64_t expected;
  };
  // The rows differ from the accepted reply in one respect each, except the last, which puts both
  // versions at 9007199254740991, where the expected version can no longer be raised by one.
  const Case refused[] = {
      {"same version",
       {{"action", "DELETE"}, {"id", kSource}, {"version", 7}, {"deleted", true}},
       7},
      {"deleted as 1", {{"action", "DELETE"}, {"id", kSource}, {"version", 8}, {"deleted", 1}}, 7},
      {"another id",
       {{"action", "DELETE"},
        {"id", "11111111-1111-4111-8111-111111111111"},
        {"version", 8},
        {"deleted", true}},
       7},
      {"extra key",
       {{"action", "DELETE"}, {"id", kSource}, {"version", 8}, {"deleted", true}, {"x", 1}},
       7},
      {"no room for one more",
       {{"action", "DELETE"}, {"id", kSource}, {"version", 9007199254740991}, {"deleted", true}},
       9007199254740991},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(readsWithoutRefusal([&] {
      FolderDeletionHTTP::tombstone(c.reply, kSource, c.expected);
    })) << c.name;
  }
}

TEST(FolderHTTP, MovePreviewKeepsTheProofAndChecksTheRest) {
  const json reply = {{"id", kSource},
                      {"token", "v1.0123456789abcdef.part." + std::string(43, 'x')},
                      {"hash", std::string(64, 'f')},
                      {"expires_at", "2027-01-15T08:00:00Z"},
                      {"warnings", json::array({std::string(FolderHTTP::retainedLinksNotice)})},
                      {"affected_meeting_ids", json::array()},
                      {"affected_folder_ids", json::array({kSource})},
                      {"affected_folder_document_ids", json::array()}};
  EXPECT_EQ(FolderHTTP::preview(reply).token, reply["token"].get<std::string>());
  json longToken = reply;
  const auto withMiddle = [](std::size_t size) {
    return "v1.0123456789abcdef." + std::string(size, 'm') + "." + std::string(43, 'x');
  };
  // The fixed parts take 64 characters: "v1" and a dot are 3, the hex digits 16, two more dots 2
  // and the last part 43. A middle of 1984 thus gives exactly 2048, the longest accepted token.
  longToken["token"] = withMiddle(2048 - 64);
  EXPECT_EQ(longToken["token"].get<std::string>().size(), 2048u);
  EXPECT_TRUE(readsWithoutRefusal([&] { FolderHTTP::preview(longToken); }));
  // One character more, 2049 in all, must be refused.
  longToken["token"] = withMiddle(2049 - 64);
  EXPECT_FALSE(readsWithoutRefusal([&] { FolderHTTP::preview(longToken); }));
  json otherWarning = reply;
  // A single warning in the right place is not enough; its text has to be the expected notice.
  otherWarning["warnings"] = json::array({"別の警告"});
  EXPECT_FALSE(readsWithoutRefusal([&] { FolderHTTP::preview(otherWarning); }));
}

}  // namespace
}  // namespace norvale
