// Feeds the note content check either a whole note document or, for inputs
// that start with "L", the rest of the input as one link and one text run of
// an otherwise valid document. Besides surviving every input under the
// sanitizers, it holds these properties:
//   - the only error is CanonicalNoteContent::Failure;
//   - the answer depends on the document's value, not on its spelling: the
//     canonical text of an accepted document, parsed again, gets the same answer;
//   - an accepted document is refused for any other meeting id;
//   - an accepted link starts with "http://" or "https://" in any case, holds
//     no control character, space, DEL or backslash, and names a host before
//     any "/", "?" or "#", with no "@" in front of it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/notes/document/rules/CanonicalNoteContent.h"

namespace {

using json = nlohmann::json;
using norvale::CanonicalNoteContent;

constexpr std::size_t kParseLimit = 1 << 20;
constexpr const char* kMeeting = "0b7e3a52-6f0d-4b8e-9a51-2d3c4e5f6a7b";

[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

// The answer, or nothing for a refusal; any other exception escapes to the
// fuzzer and is reported as a crash.
std::optional<bool> judge(const json& document, std::string_view meetingID, std::string_view kind) {
  try {
    return CanonicalNoteContent::meaningful(document, meetingID, kind);
  } catch (const CanonicalNoteContent::Failure&) {
    return std::nullopt;
  }
}

std::string stringOr(const json& document, const char* key, const char* fallback) {
  if (document.is_object()) {
    auto found = document.find(key);
    if (found != document.end() && found->is_string()) return found->get<std::string>();
  }
  return fallback;
}

void checkDocument(const json& document) {
  // Take the expected meeting and kind from the document itself, so mutations
  // get past the first two checks and reach the blocks.
  const std::string meetingID = stringOr(document, "meeting_id", kMeeting);
  const std::string kind = stringOr(document, "kind", "RAW");
  const std::optional<bool> answer = judge(document, meetingID, kind);
  if (!answer) return;

  const std::string canonical = norvale::canonicalJSONData(document);
  json reread;
  try {
    reread = norvale::StrictJSON::parse(canonical, canonical.size());
  } catch (...) {
    violated("the canonical text of an accepted document does not parse");
  }
  if (judge(reread, meetingID, kind) != answer) violated("answer depends on spelling");
  if (judge(document, meetingID + "0", kind)) violated("accepted for another meeting");
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool plausiblySafe(std::string_view link) {
  for (unsigned char c : link) {
    if (c < 0x21 || c == 0x7F || c == '\\') return false;
  }
  std::size_t start;
  if (startsWithIgnoringCase(link, "http://")) {
    start = 7;
  } else if (startsWithIgnoringCase(link, "https://")) {
    start = 8;
  } else {
    return false;
  }
  const std::string_view authority = link.substr(start, link.find_first_of("/?#", start) - start);
  return !authority.empty() && authority[0] != ':' && authority.find('@') == std::string_view::npos;
}

json linkDocument(std::string_view text) {
  return {{"meeting_id", kMeeting},
          {"kind", "RAW"},
          {"revision", 1},
          {"order_version", 1},
          {"origin_annotations", json::object()},
          {"evidence_links", json::array()},
          {"blocks",
           {{{"version", 1},
             {"block",
              {{"id", "a1a1a1a1-0000-4000-8000-000000000001"},
               {"parent_id", nullptr},
               {"kind", "PARAGRAPH"},
               {"level", nullptr},
               {"checked", nullptr},
               {"image_attachment_id", nullptr},
               {"inlines",
                {{{"text", "link"}, {"marks", {"LINK"}}, {"href", std::string(text)}},
                 {{"text", std::string(text)}, {"marks", json::array()}, {"href", nullptr}}}}}}}}}};
}

void checkLink(std::string_view text) {
  // The template itself must pass, or no link would ever be judged.
  static const bool templateAccepted =
      judge(linkDocument("https://example.com"), kMeeting, "RAW").value_or(false);
  if (!templateAccepted) violated("the link template is refused");
  const std::optional<bool> answer = judge(linkDocument(text), kMeeting, "RAW");
  if (answer && !*answer) violated("a document with a visible run is blank");
  if (answer && !plausiblySafe(text)) violated("an unsafe link was accepted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!input.empty() && input[0] == 'L') {
    checkLink(input.substr(1));
    return 0;
  }
  json document;
  try {
    document = norvale::StrictJSON::parse(input, kParseLimit);
  } catch (...) {
    return 0;  // not JSON: the parser's own fuzzers cover that
  }
  checkDocument(document);
  return 0;
}
