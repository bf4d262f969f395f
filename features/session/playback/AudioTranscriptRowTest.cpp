/*
 * Checks the row rules and the blank-text rule by example. Each table entry builds its own row
 * from the live or the authoritative base, usually with one member changed, so a failure names the
 * rule concerned. The second test calls transcriptText directly for the white-space set, the empty
 * string and a null pointer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/session/playback/AudioTranscriptRow.h"

namespace norvale {
namespace {

using nlohmann::json;

const char kRowID[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

json liveRow() {
  // Start and end are equal on purpose: the base row sits on the edge of the time rule, so an end
  // of 9 is enough to break it.
  return json{{"id", kRowID}, {"source", "MIC"}, {"text", "はい"}, {"startMs", 10}, {"endMs", 10}};
}

// Adds the four part keys together, since a row with only some of them is refused. The null
// speaker key and revision 1 are both at the edge of what is allowed.
json authoritativeRow() {
  json row = liveRow();
  row["partId"] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  row["partRevision"] = 1;
  row["final"] = true;
  row["speakerKey"] = nullptr;
  row["speakerLabel"] = "話者1";
  return row;
}

std::string repeated(const char* text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

TEST(AudioTranscriptRow, AcceptsLiveAndAuthoritativeRowsByTheirRules) {
  struct Case {
    const char* name;
    std::function<json()> row;
    bool valid;
  };
  std::vector<Case> cases = {
      {"live", liveRow, true},
      {"authoritative", authoritativeRow, true},
      {"live with a speaker label",
       [] {
         json r = liveRow();
         r["speakerLabel"] = "A";
         return r;
       },
       true},
      {"label of ideographic spaces",
       [] {
         json r = liveRow();
         // U+3000 and the plain space both count as white space, so the label has no visible
         // scalar and fails.
         r["speakerLabel"] = "\u3000 ";
         return r;
       },
       false},
      {"label null",
       [] {
         json r = liveRow();
         r["speakerLabel"] = nullptr;
         return r;
       },
       true},
      {"upper-case id",
       [] {
         json r = liveRow();
         r["id"] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
         return r;
       },
       false},
      {"unknown source",
       [] {
         json r = liveRow();
         r["source"] = "PHONE";
         return r;
       },
       false},
      {"end before start",
       [] {
         json r = liveRow();
         r["endMs"] = 9;
         return r;
       },
       false},
      {"only part of the part keys",
       [] {
         json r = authoritativeRow();
         // Three of the four part keys remain, which is neither a live nor an authoritative row.
         r.erase("speakerKey");
         return r;
       },
       false},
      {"final as 1",
       [] {
         json r = authoritativeRow();
         r["final"] = 1;
         return r;
       },
       false},
      {"part revision 0",
       [] {
         json r = authoritativeRow();
         r["partRevision"] = 0;
         return r;
       },
       false},
      {"speaker key of spaces",
       [] {
         json r = authoritativeRow();
         // Unlike the label, the speaker key may be blank, because it is checked with nonempty
         // false.
         r["speakerKey"] = "  ";
         return r;
       },
       true},
      {"an extra key",
       [] {
         json r = liveRow();
         r["partOrder"] = 1;
         return r;
       },
       false},
      {"no text",
       [] {
         json r = liveRow();
         r.erase("text");
         return r;
       },
       false},
      {"an unknown key in place of the id",
       [] {
         json r = liveRow();
         r.erase("id");
         // The row still has five members, so a check that only counted them would pass it; key
         // names are compared by exact case.
         r["ID"] = kRowID;
         return r;
       },
       false},
      {"an authoritative row with an unknown key in place of the label",
       [] {
         json r = authoritativeRow();
         r.erase("speakerLabel");
         // The row keeps its ten members, and the longer name must not match "speakerLabel" by its
         // prefix.
         r["speakerLabels"] = "話者1";
         return r;
       },
       false},
      {"source not a string",
       [] {
         json r = liveRow();
         // The array holds an accepted name, but the source itself must be a string.
         r["source"] = json::array({"MIC"});
         return r;
       },
       false},
      {"live text of 100000 scalars",
       [] {
         json r = liveRow();
         r["text"] = std::string(100000, 'a');
         return r;
       },
       true},
      {"live text over 400000 bytes",
       [] {
         json r = liveRow();
         // U+1F600 takes 4 bytes in UTF-8, so this is 400004 bytes, just over the limit of 400000.
         r["text"] = repeated("\U0001F600", 100001);
         return r;
       },
       false},
      {"authoritative text of 20001 scalars",
       [] {
         json r = authoritativeRow();
         r["text"] = std::string(20001, 'a');
         return r;
       },
       false},
      {"authoritative text over 80000 bytes",
       [] {
         json r = authoritativeRow();
         // 20000 * 4 + 1 = 80001 bytes, one over the limit for authoritative text.
         r["text"] = repeated("\U0001F600", 20000) + "a";
         return r;
       },
       false},
      {"text with U+0000",
       [] {
         json r = liveRow();
         // The explicit length 2 keeps the NUL; without it the string would end after "a".
         r["text"] = std::string("a\0", 2);
         return r;
       },
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(validAudioTranscriptRow(c.row()), c.valid) << c.name;
}

TEST(AudioTranscriptRow, TranscriptTextTreatsBlankByItsOwnSet) {
  json feff = "\uFEFF";
  json nel = "\u0085";
  json empty = "";
  EXPECT_FALSE(transcriptText(&feff, 10, 10, true));
  // U+0085 is outside the white-space set, so it counts as visible text, while U+FEFF above does
  // not.
  EXPECT_TRUE(transcriptText(&nel, 10, 10, true));
  EXPECT_TRUE(transcriptText(&empty, 10, 10, false));
  EXPECT_FALSE(transcriptText(&empty, 10, 10, true));
  EXPECT_FALSE(transcriptText(nullptr, 10, 10, false));
}

}  // namespace
}  // namespace norvale
