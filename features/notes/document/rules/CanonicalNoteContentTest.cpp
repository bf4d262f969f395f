#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/notes/document/rules/CanonicalNoteContent.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr const char* kMeeting = "0b7e3a52-6f0d-4b8e-9a51-2d3c4e5f6a7b";
constexpr const char* kA = "a1a1a1a1-0000-4000-8000-000000000001";
constexpr const char* kB = "b2b2b2b2-0000-4000-8000-000000000002";
constexpr const char* kC = "c3c3c3c3-0000-4000-8000-000000000003";
constexpr const char* kD = "d4d4d4d4-0000-4000-8000-000000000004";
constexpr const char* kE = "e5e5e5e5-0000-4000-8000-000000000005";
constexpr const char* kF = "f6f6f6f6-0000-4000-8000-000000000006";

json run(const std::string& text, json marks = json::array(), json href = nullptr) {
  return {{"text", text}, {"marks", std::move(marks)}, {"href", std::move(href)}};
}

// The runs as a list, so that one run in braces is a list of one run with
// every compiler (a braced json of one json is a copy with some).
json block(const char* id, const char* kind, std::vector<json> runs = {}) {
  json inlines = json::array();
  for (json& r : runs) inlines.push_back(std::move(r));
  return {{"id", id},
          {"parent_id", nullptr},
          {"kind", kind},
          {"level", nullptr},
          {"checked", nullptr},
          {"inlines", std::move(inlines)},
          {"image_attachment_id", nullptr}};
}

json entry(json block) {
  return {{"block", std::move(block)}, {"version", 1}};
}

json document(std::vector<json> blocks, const char* kind = "RAW") {
  json list = json::array();
  for (auto& b : blocks) list.push_back(entry(std::move(b)));
  return {{"meeting_id", kMeeting},
          {"kind", kind},
          {"revision", 7},
          {"order_version", 3},
          {"blocks", std::move(list)},
          {"origin_annotations", json::object()},
          {"evidence_links", json::array()}};
}

json headingBlock(const char* id, json level) {
  json b = block(id, "HEADING", json::array({run("Title")}));
  b["level"] = std::move(level);
  return b;
}

json checkboxBlock(const char* id, json checked) {
  json b = block(id, "CHECKBOX", json::array({run("  ")}));
  b["checked"] = std::move(checked);
  return b;
}

json imageBlock(const char* id, json attachment) {
  json b = block(id, "IMAGE");
  b["image_attachment_id"] = std::move(attachment);
  return b;
}

// Every kind of block and rule in one valid document:
//   blocks/0 PARAGRAPH A, one run with BOLD and LINK
//   blocks/1 HEADING B, level 2
//   blocks/2 CHECKBOX C, child of A
//   blocks/3 IMAGE D with attachment E
//   blocks/4 BULLET F, child of B
json richDocument() {
  json paragraph = block(kA, "PARAGRAPH",
                         json::array({run("Hello", {"BOLD", "LINK"}, "https://example.com/a")}));
  json checkbox = checkboxBlock(kC, false);
  checkbox["parent_id"] = kA;
  json bullet = block(kF, "BULLET", json::array({run("one"), run("two", {"ITALIC"})}));
  bullet["parent_id"] = kB;
  return document({paragraph, headingBlock(kB, 2), checkbox, imageBlock(kD, kE), bullet});
}

json& at(json& doc, const std::string& pointer) {
  return doc[json::json_pointer(pointer)];
}

bool judge(const json& doc, const char* kind = "RAW") {
  return CanonicalNoteContent::meaningful(doc, kMeeting, kind);
}

struct Mutation {
  const char* name;
  std::function<void(json&)> apply;
};

TEST(CanonicalNoteContent, AcceptsRichDocument) {
  EXPECT_TRUE(judge(richDocument()));
}

TEST(CanonicalNoteContent, RefusesEveryBrokenRule) {
  const std::vector<Mutation> cases = {
      // Document level.
      {"meeting id missing", [](json& d) { d.erase("meeting_id"); }},
      {"meeting id of another meeting",
       [](json& d) { d["meeting_id"] = "0b7e3a52-6f0d-4b8e-9a51-2d3c4e5f6a7c"; }},
      {"meeting id upper case",
       [](json& d) { d["meeting_id"] = "0B7E3A52-6F0D-4B8E-9A51-2D3C4E5F6A7B"; }},
      {"meeting id not a string", [](json& d) { d["meeting_id"] = 5; }},
      {"kind missing", [](json& d) { d.erase("kind"); }},
      {"kind ENHANCED where RAW expected", [](json& d) { d["kind"] = "ENHANCED"; }},
      {"kind lower case", [](json& d) { d["kind"] = "raw"; }},
      {"revision missing", [](json& d) { d.erase("revision"); }},
      {"revision null", [](json& d) { d["revision"] = nullptr; }},
      {"revision negative", [](json& d) { d["revision"] = -1; }},
      {"revision fractional", [](json& d) { d["revision"] = 1.5; }},
      {"revision 1e300", [](json& d) { d["revision"] = 1e300; }},
      {"revision 2^53", [](json& d) { d["revision"] = 9007199254740992ULL; }},
      {"revision boolean", [](json& d) { d["revision"] = true; }},
      {"revision string", [](json& d) { d["revision"] = "1"; }},
      {"order version negative", [](json& d) { d["order_version"] = -1; }},
      {"order version missing", [](json& d) { d.erase("order_version"); }},
      {"blocks missing", [](json& d) { d.erase("blocks"); }},
      {"blocks an object", [](json& d) { d["blocks"] = json::object(); }},
      {"blocks holding a number", [](json& d) { d["blocks"].push_back(1); }},
      {"blocks holding null", [](json& d) { d["blocks"].push_back(nullptr); }},
      {"origin annotations missing", [](json& d) { d.erase("origin_annotations"); }},
      {"origin annotations an array", [](json& d) { d["origin_annotations"] = json::array(); }},
      {"evidence links missing", [](json& d) { d.erase("evidence_links"); }},
      {"evidence links an object", [](json& d) { d["evidence_links"] = json::object(); }},
      // Block entry.
      {"entry with extra null key", [](json& d) { at(d, "/blocks/1/extra") = nullptr; }},
      {"entry without version", [](json& d) { at(d, "/blocks/1").erase("version"); }},
      {"entry version 0", [](json& d) { at(d, "/blocks/1/version") = 0; }},
      {"entry version fractional", [](json& d) { at(d, "/blocks/1/version") = 1.5; }},
      {"entry version boolean", [](json& d) { at(d, "/blocks/1/version") = true; }},
      {"entry block not an object", [](json& d) { at(d, "/blocks/1/block") = json::array(); }},
      // Block keys and identity.
      {"block with extra null key", [](json& d) { at(d, "/blocks/0/block/extra") = nullptr; }},
      {"block without checked", [](json& d) { at(d, "/blocks/0/block").erase("checked"); }},
      {"id upper case",
       [](json& d) { at(d, "/blocks/0/block/id") = "A1A1A1A1-0000-4000-8000-000000000001"; }},
      {"id in braces",
       [](json& d) { at(d, "/blocks/0/block/id") = "{a1a1a1a1-0000-4000-8000-000000000001}"; }},
      {"id without hyphens",
       [](json& d) { at(d, "/blocks/0/block/id") = "a1a1a1a1000040008000000000000001"; }},
      {"id not a string", [](json& d) { at(d, "/blocks/0/block/id") = 1; }},
      {"id repeated", [](json& d) { at(d, "/blocks/4/block/id") = kA; }},
      {"kind unknown", [](json& d) { at(d, "/blocks/0/block/kind") = "TABLE"; }},
      {"kind lower case", [](json& d) { at(d, "/blocks/0/block/kind") = "paragraph"; }},
      {"inlines null", [](json& d) { at(d, "/blocks/0/block/inlines") = nullptr; }},
      {"inline run not an object", [](json& d) { at(d, "/blocks/4/block/inlines/1") = "two"; }},
      // Parent order.
      {"parent is the block itself", [](json& d) { at(d, "/blocks/0/block/parent_id") = kA; }},
      {"parent is a later block", [](json& d) { at(d, "/blocks/2/block/parent_id") = kF; }},
      {"parent unknown", [](json& d) { at(d, "/blocks/2/block/parent_id") = kE; }},
      {"parent not a string", [](json& d) { at(d, "/blocks/2/block/parent_id") = 5; }},
      // Level.
      {"heading level 0", [](json& d) { at(d, "/blocks/1/block/level") = 0; }},
      {"heading level 4", [](json& d) { at(d, "/blocks/1/block/level") = 4; }},
      {"heading level 2.5", [](json& d) { at(d, "/blocks/1/block/level") = 2.5; }},
      {"heading level true", [](json& d) { at(d, "/blocks/1/block/level") = true; }},
      {"heading level null", [](json& d) { at(d, "/blocks/1/block/level") = nullptr; }},
      {"heading level string", [](json& d) { at(d, "/blocks/1/block/level") = "2"; }},
      {"paragraph with level 1", [](json& d) { at(d, "/blocks/0/block/level") = 1; }},
      // Checked.
      {"checkbox checked 1", [](json& d) { at(d, "/blocks/2/block/checked") = 1; }},
      {"checkbox checked null", [](json& d) { at(d, "/blocks/2/block/checked") = nullptr; }},
      {"checkbox checked string", [](json& d) { at(d, "/blocks/2/block/checked") = "true"; }},
      {"paragraph with checked false", [](json& d) { at(d, "/blocks/0/block/checked") = false; }},
      // Image attachment.
      {"image without attachment",
       [](json& d) { at(d, "/blocks/3/block/image_attachment_id") = nullptr; }},
      {"image attachment upper case",
       [](json& d) {
         at(d, "/blocks/3/block/image_attachment_id") = "E5E5E5E5-0000-4000-8000-000000000005";
       }},
      {"image with a run", [](json& d) { at(d, "/blocks/3/block/inlines").push_back(run("")); }},
      {"paragraph with attachment",
       [](json& d) { at(d, "/blocks/0/block/image_attachment_id") = kE; }},
      // Inline runs.
      {"run without href", [](json& d) { at(d, "/blocks/4/block/inlines/0").erase("href"); }},
      {"run with extra key", [](json& d) { at(d, "/blocks/4/block/inlines/0/style") = nullptr; }},
      {"text not a string", [](json& d) { at(d, "/blocks/4/block/inlines/0/text") = 1; }},
      {"text with U+0000",
       [](json& d) { at(d, "/blocks/4/block/inlines/0/text") = std::string("a\0b", 3); }},
      {"text not UTF-8", [](json& d) { at(d, "/blocks/4/block/inlines/0/text") = "a\xff"; }},
      {"text with an encoded surrogate",
       [](json& d) { at(d, "/blocks/4/block/inlines/0/text") = "\xed\xa0\x80"; }},
      {"marks null", [](json& d) { at(d, "/blocks/4/block/inlines/0/marks") = nullptr; }},
      {"mark repeated",
       [](json& d) {
         at(d, "/blocks/4/block/inlines/0/marks") = {"BOLD", "ITALIC", "BOLD"};
       }},
      {"mark unknown", [](json& d) { at(d, "/blocks/4/block/inlines/0/marks") = {"CODE"}; }},
      {"mark lower case", [](json& d) { at(d, "/blocks/4/block/inlines/0/marks") = {"bold"}; }},
      {"mark not a string", [](json& d) { at(d, "/blocks/4/block/inlines/0/marks") = {1}; }},
      {"LINK with href null", [](json& d) { at(d, "/blocks/0/block/inlines/0/href") = nullptr; }},
      {"LINK with href not a string", [](json& d) { at(d, "/blocks/0/block/inlines/0/href") = 1; }},
      {"href without LINK",
       [](json& d) { at(d, "/blocks/4/block/inlines/0/href") = "https://example.com"; }},
      {"href empty without LINK", [](json& d) { at(d, "/blocks/4/block/inlines/0/href") = ""; }},
  };
  for (const auto& c : cases) {
    json doc = richDocument();
    c.apply(doc);
    EXPECT_THROW(judge(doc), CanonicalNoteContent::Failure) << c.name;
  }
}

TEST(CanonicalNoteContent, AcceptsEveryValidVariant) {
  const std::vector<Mutation> cases = {
      {"extra top-level key", [](json& d) { d["title"] = "kept aside"; }},
      {"revision 0", [](json& d) { d["revision"] = 0; }},
      {"revision 1.0", [](json& d) { d["revision"] = 1.0; }},
      {"revision 2^53 - 1", [](json& d) { d["revision"] = 9007199254740991LL; }},
      {"order version 1.0", [](json& d) { d["order_version"] = 1.0; }},
      {"entry version 2^53 - 1", [](json& d) { at(d, "/blocks/0/version") = 9007199254740991LL; }},
      {"annotations and links not examined",
       [](json& d) {
         d["origin_annotations"] = {{"x", {1, nullptr, "y"}}};
         d["evidence_links"] = {nullptr, 5, "z"};
       }},
      {"heading level 1", [](json& d) { at(d, "/blocks/1/block/level") = 1; }},
      {"heading level 3", [](json& d) { at(d, "/blocks/1/block/level") = 3; }},
      {"heading level 3.0", [](json& d) { at(d, "/blocks/1/block/level") = 3.0; }},
      {"checkbox checked true", [](json& d) { at(d, "/blocks/2/block/checked") = true; }},
      {"heading without runs", [](json& d) { at(d, "/blocks/1/block/inlines") = json::array(); }},
      {"marks in any order",
       [](json& d) {
         at(d, "/blocks/0/block/inlines/0/marks") = {"LINK", "STRIKETHROUGH", "UNDERLINE", "ITALIC",
                                                     "BOLD"};
       }},
      {"parent is the block just before", [](json& d) { at(d, "/blocks/4/block/parent_id") = kD; }},
      {"empty text", [](json& d) { at(d, "/blocks/4/block/inlines/0/text") = ""; }},
  };
  for (const auto& c : cases) {
    json doc = richDocument();
    c.apply(doc);
    EXPECT_NO_THROW(EXPECT_TRUE(judge(doc)) << c.name) << c.name;
  }
}

TEST(CanonicalNoteContent, TellsContentFromBlankness) {
  struct Case {
    const char* name;
    std::vector<json> blocks;
    bool meaningful;
  };
  const std::vector<Case> cases = {
      {"no blocks", {}, false},
      {"spaces and a line break", {block(kA, "PARAGRAPH", {run("  \n")})}, false},
      {"one visible character after blank run",
       {block(kA, "PARAGRAPH", {run("  \n"), run("x")})},
       true},
      {"visible character inside white space", {block(kA, "QUOTE", {run(" \t x \r\n")})}, true},
      {"Unicode white space and line breaks only",
       // U+3000, U+00A0, U+2028, U+2029, U+0085, U+000B, U+000C, U+200A
       {block(kA, "NUMBERED", {run("\u3000\u00a0\u2028\u2029\u0085\v\f\u200a")})},
       false},
      {"zero-width space is not white space", {block(kA, "PARAGRAPH", {run("\u200b")})}, true},
      {"blocks without visible runs",
       {block(kA, "PARAGRAPH"), block(kB, "BULLET", {run(""), run(" ")}), checkboxBlock(kC, true)},
       false},
      {"an image alone", {imageBlock(kD, kE)}, true},
      {"blank text under an image", {imageBlock(kD, kE), block(kA, "BULLET", {run(" ")})}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge(document(c.blocks)), c.meaningful) << c.name;
  }
}

TEST(CanonicalNoteContent, ChecksKindAndMeetingTheCallerExpects) {
  const json enhanced = document({block(kA, "PARAGRAPH", {run("x")})}, "ENHANCED");
  EXPECT_TRUE(judge(enhanced, "ENHANCED"));
  EXPECT_THROW(judge(enhanced, "RAW"), CanonicalNoteContent::Failure);
  EXPECT_THROW(CanonicalNoteContent::meaningful(enhanced, kA, "ENHANCED"),
               CanonicalNoteContent::Failure);
  EXPECT_THROW(CanonicalNoteContent::meaningful(enhanced, "", "ENHANCED"),
               CanonicalNoteContent::Failure);
}

TEST(CanonicalNoteContent, RefusesLaterBrokenBlockOfMeaningfulDocument) {
  json bad = block(kB, "PARAGRAPH", {run("b")});
  bad["level"] = 1;
  EXPECT_THROW(judge(document({block(kA, "PARAGRAPH", {run("visible")}), bad})),
               CanonicalNoteContent::Failure);
  EXPECT_THROW(judge(document({imageBlock(kD, kE), bad})), CanonicalNoteContent::Failure);
}

TEST(CanonicalNoteContent, RefusesDocumentsThatAreNotObjects) {
  for (const json& value : {json(nullptr), json::array(), json("doc"), json(1), json(true)}) {
    EXPECT_THROW(judge(value), CanonicalNoteContent::Failure) << value.dump();
  }
}

std::string repeated(const std::string& unit, std::size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

TEST(CanonicalNoteContent, CapsTextRunsAtOneHundredThousandScalars) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The cap counts scalar values, not bytes: a four-byte scalar counts once.
  const std::vector<Case> cases = {
      {"100000 ASCII", repeated("a", 100000), true},
      {"100001 ASCII", repeated("a", 100001), false},
      {"100000 three-byte", repeated("\u3042", 100000), true},
      {"100000 four-byte", repeated("\U0001F600", 100000), true},
      {"100001 four-byte", repeated("\U0001F600", 100001), false},
      {"100000 blank", repeated(" ", 100000), true},
  };
  for (const auto& c : cases) {
    const json doc = document({block(kA, "PARAGRAPH", {run(c.text)})});
    if (c.accepted) {
      EXPECT_NO_THROW(judge(doc)) << c.name;
    } else {
      EXPECT_THROW(judge(doc), CanonicalNoteContent::Failure) << c.name;
    }
  }
}

TEST(CanonicalNoteContent, AdmitsOnlySafeLinks) {
  struct Case {
    std::string href;
    bool accepted;
  };
  const std::string host = "https://example.com/";
  const std::vector<Case> cases = {
      {"https://example.com", true},
      {"http://example.com:8080/a/b?c=d&e=f#g", true},
      {"HTTPS://EXAMPLE.COM/Path", true},
      {"hTtP://example.com", true},
      {"https://example.com:/", true},
      {"http://192.0.2.1/", true},
      {"http://[2001:db8::1]:443/x", true},
      {"https://example.com/a%20b%41", true},
      {"https://\u4f8b\u3048.jp/\u30d1\u30b9", true},
      {"https://example.com/?q=\"{x}\"", true},
      {host + repeated("a", 2048 - host.size()), true},
      {host + repeated("\u3042", 2048 - host.size()), true},
      {host + repeated("a", 2049 - host.size()), false},
      {host + repeated("\u3042", 2049 - host.size()), false},
      {"", false},
      {"https://exa mple.com", false},
      {"https://example.com/ ", false},
      {"https://example.com/\ta", false},
      {"https://example.com/\na", false},
      {"https://example.com/\x7f", false},
      {"https://example.com\\@evil.test", false},
      {"https://example.com/a\\b", false},
      {"https://user@example.com", false},
      {"https://user:secret@example.com", false},
      {"https://:secret@example.com", false},
      {"https://@example.com", false},
      {"ftp://example.com", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.com", false},
      {"https+x://example.com", false},
      {"https://", false},
      {"https:///path", false},
      {"https://:443/", false},
      {"https:example.com", false},
      {"//example.com", false},
      {"example.com", false},
      {"/relative/path", false},
      {":https://example.com", false},
      {"https://example.com/%0A", false},
      {"https://example.com/%0a", false},
      {"https://example.com/%1B", false},
      {"https://example.com/?%00", false},
      {"https://example.com/%7f", false},
      {"https://example.com/%7F", false},
      {"https://example.com:80a/", false},
      {"https://example.com:-1/", false},
      {"https://[::1/", false},
      {"https://[zz]/", false},
      {"https://[::1]x/", false},
      {"https://exa<mple.com/", false},
      {"https://exa%zzmple.com/", false},
      {"https://ex]ample.com/", false},
      {"https://example.com\xff/", false},
  };
  for (const auto& c : cases) {
    const json doc =
        document({block(kA, "PARAGRAPH", {run("link", json::array({"LINK"}), c.href)})});
    if (c.accepted) {
      EXPECT_NO_THROW(judge(doc)) << c.href;
    } else {
      EXPECT_THROW(judge(doc), CanonicalNoteContent::Failure) << c.href;
    }
  }
}

TEST(CanonicalNoteContent, AcceptsDocumentsAsTheStrictParserReadsThem) {
  // Numbers written as 1.0 arrive as floating-point values; they still count as integers.
  const json doc = json::parse(std::string(R"({"meeting_id":")") + kMeeting +
                               R"(","kind":"RAW","revision":1.0,"order_version":0,)"
                               R"("blocks":[{"version":1.0,"block":{"id":")" +
                               kA +
                               R"(","parent_id":null,"kind":"HEADING","level":2.0,)"
                               R"("checked":null,"inlines":[{"text":"T","marks":[],)"
                               R"("href":null}],"image_attachment_id":null}}],)"
                               R"("origin_annotations":{},"evidence_links":[]})");
  EXPECT_TRUE(judge(doc));
}

TEST(CanonicalNoteContent, FailureCarriesItsCode) {
  try {
    judge(json::object());
    FAIL() << "an empty object is not a note document";
  } catch (const CanonicalNoteContent::Failure& failure) {
    EXPECT_EQ(failure.kind(), CanonicalNoteContent::Failure::Kind::invalidResponse);
    EXPECT_EQ(failure.code(), "INVALID_RESPONSE");
  }
}

}  // namespace
}  // namespace norvale
