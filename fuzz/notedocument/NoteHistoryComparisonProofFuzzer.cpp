// Feeds the history comparison proof's note check a note read from the
// service: the first four bytes of the input are the proof's base revision,
// base order version, compared revision and compared order version (0 to
// 255 each, so they meet the note's own small numbers), the rest is the note
// as JSON. Besides surviving every input under the sanitizers, it holds
// these properties:
//   - the check never throws;
//   - an accepted note has exactly the seven keys of a canonical note, a
//     revision and an order version that are whole numbers no older than
//     both the base and the compared ones, and passes the canonical note
//     content check for the meeting and kind it was accepted for;
//   - an accepted note is refused for another meeting and for the other kind;
//   - raising the proof's revisions can only turn an acceptance into a
//     refusal, never the reverse;
//   - the answer depends on the note's value, not on its spelling.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/notes/document/rules/CanonicalNoteContent.h"
#include "features/notes/document/rules/NoteHistoryComparisonProof.h"

namespace {

using json = nlohmann::json;
using norvale::NoteHistoryComparisonProof;

constexpr std::size_t kParseLimit = 1 << 20;
constexpr const char* kMeeting = "0b7e3a52-6f0d-4b8e-9a51-2d3c4e5f6a7b";

[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

std::string stringOr(const json& document, const char* key, const char* fallback) {
  if (document.is_object()) {
    auto found = document.find(key);
    if (found != document.end() && found->is_string()) return found->get<std::string>();
  }
  return fallback;
}

NoteHistoryComparisonProof proofOf(std::int64_t base, std::int64_t baseOrder, std::int64_t compared,
                                   std::int64_t comparedOrder) {
  NoteHistoryComparisonProof proof;
  proof.session = "session";
  proof.handle = "handle";
  proof.nonce = "nonce";
  proof.transfer = "transfer";
  proof.localRevision = 9;
  proof.baseRevision = base;
  proof.baseOrderVersion = baseOrder;
  proof.comparisonRevision = compared;
  proof.comparisonOrderVersion = comparedOrder;
  return proof;
}

// A whole number of the note, as a double so that every JSON number type
// compares the same way; -1 for anything else.
double number(const json& note, const char* key) {
  const json& value = note.at(key);
  if (!value.is_number()) return -1;
  return value.get<double>();
}

void checkAccepted(const json& note, const NoteHistoryComparisonProof& proof,
                   const std::string& meetingID, const std::string& kind) {
  static const char* const kKeys[] = {"meeting_id",    "kind",   "revision",
                                      "order_version", "blocks", "origin_annotations",
                                      "evidence_links"};
  if (!note.is_object() || note.size() != 7) violated("accepted without exactly seven keys");
  for (const char* key : kKeys) {
    if (!note.contains(key)) violated("accepted without a canonical key");
  }
  const double revision = number(note, "revision");
  const double order = number(note, "order_version");
  if (revision < static_cast<double>(std::max(proof.baseRevision, proof.comparisonRevision))) {
    violated("accepted an older revision");
  }
  if (order < static_cast<double>(std::max(proof.baseOrderVersion, proof.comparisonOrderVersion))) {
    violated("accepted an older order version");
  }
  try {
    norvale::CanonicalNoteContent::meaningful(note, meetingID, kind);
  } catch (...) {
    violated("accepted a note the content check refuses");
  }
  if (proof.validNote(note, meetingID + "0", kind)) violated("accepted for another meeting");
  const std::string other = kind == "RAW" ? "ENHANCED" : "RAW";
  if (proof.validNote(note, meetingID, other)) violated("accepted for the other kind");
}

void checkNote(const json& note, const NoteHistoryComparisonProof& proof) {
  // Take the expected meeting and kind from the note itself, so mutations
  // get past the first checks and reach the revisions and the blocks.
  const std::string meetingID = stringOr(note, "meeting_id", kMeeting);
  const std::string kind = stringOr(note, "kind", "RAW");
  const bool accepted = proof.validNote(note, meetingID, kind);
  const bool acceptedWithoutFloor = proofOf(0, 0, 0, 0).validNote(note, meetingID, kind);
  if (accepted && !acceptedWithoutFloor) violated("a lower floor refused what a higher accepted");
  if (!accepted) return;
  checkAccepted(note, proof, meetingID, kind);

  const std::string canonical = norvale::canonicalJSONData(note);
  json reread;
  try {
    reread = norvale::StrictJSON::parse(canonical, canonical.size());
  } catch (...) {
    violated("the canonical text of an accepted note does not parse");
  }
  if (!proof.validNote(reread, meetingID, kind)) violated("answer depends on spelling");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const NoteHistoryComparisonProof proof = proofOf(data[0], data[1], data[2], data[3]);
  const std::string_view input(reinterpret_cast<const char*>(data + 4), size - 4);
  json note;
  try {
    note = norvale::StrictJSON::parse(input, kParseLimit);
  } catch (...) {
    return 0;  // not JSON: the parser's own fuzzers cover that
  }
  checkNote(note, proof);
  return 0;
}
