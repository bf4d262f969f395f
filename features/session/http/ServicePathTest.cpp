/*
 * Checks the exact text of the paths ServicePath builds and the inputs for which it must give
 * none. The id tests send the same refused ids through each builder that takes an id, and the
 * fixed tests pair accepted literals with near misses.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "features/session/http/ServicePath.h"

namespace norvale {
namespace {

constexpr const char* kID = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(ServicePath, MeetingPathsTakeOnlyCanonicalLowerCaseIDs) {
  EXPECT_EQ(ServicePath::meeting(kID), std::string("/v1/meetings/") + kID);
  EXPECT_EQ(ServicePath::meetingNote(kID, "RAW"),
            std::string("/v1/meetings/") + kID + "/notes/RAW");
  EXPECT_EQ(ServicePath::meetingNote(kID, "ENHANCED"),
            std::string("/v1/meetings/") + kID + "/notes/ENHANCED");
  // Upper case, missing hyphens, braces and a leading space are other spellings of the same UUID.
  // The rows with "/notes" and "?x=1" begin with a valid id, so checking only the first 36
  // characters would let them through.
  const char* refused[] = {
      "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "0f8fad5bd9cb469fa16570867728950e",
      "{0f8fad5b-d9cb-469f-a165-70867728950e}",
      " 0f8fad5b-d9cb-469f-a165-70867728950e",
      "0f8fad5b-d9cb-469f-a165-70867728950e/notes",
      "0f8fad5b-d9cb-469f-a165-70867728950e?x=1",
      "../../v1/admin",
      "",
  };
  EXPECT_EQ(ServicePath::meetingSummaryVariants(kID),
            std::string("/v1/meetings/") + kID + "/summary-variants");
  EXPECT_EQ(ServicePath::meetingSummaryVariantSelection(kID),
            std::string("/v1/meetings/") + kID + "/summary-variants/select");
  for (const char* id : refused) {
    EXPECT_EQ(ServicePath::meeting(id), std::nullopt) << id;
    EXPECT_EQ(ServicePath::meetingNote(id, "RAW"), std::nullopt) << id;
    EXPECT_EQ(ServicePath::meetingSummaryVariants(id), std::nullopt) << id;
    EXPECT_EQ(ServicePath::meetingSummaryVariantSelection(id), std::nullopt) << id;
  }
  // The id is valid here, so the kind alone causes the refusal.
  EXPECT_EQ(ServicePath::meetingNote(kID, "raw"), std::nullopt);
  EXPECT_EQ(ServicePath::meetingNote(kID, "RAW/../x"), std::nullopt);
  EXPECT_EQ(ServicePath::meetingNote(kID, ""), std::nullopt);
}

TEST(ServicePath, FixedPathsAreLiteralWords) {
  EXPECT_EQ(ServicePath::fixed("/v1/meetings"), "/v1/meetings");
  EXPECT_EQ(ServicePath::fixed("/v1/users/me/profile"), "/v1/users/me/profile");
  EXPECT_EQ(ServicePath::fixed("/v1/pilot-access/request"), "/v1/pilot-access/request");
  // "/v1/", "/v1//x" and "/v1/x/" each contain an empty segment, at the start, in the middle or at
  // the end. "/v2/meetings" and "v1/meetings" miss the prefix, and the others hold a character
  // outside the allowed set.
  for (const char* path : {"/v1/", "/v1//x", "/v1/x/", "/v2/meetings", "v1/meetings",
                           "/v1/../admin", "/v1/meetings?x", "/v1/Meetings", "/v1/a b"}) {
    EXPECT_EQ(ServicePath::fixed(path), std::nullopt) << path;
  }
}

}  // namespace
}  // namespace norvale
