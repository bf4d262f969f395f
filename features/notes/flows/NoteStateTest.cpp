#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/notes/flows/NoteState.h"

namespace norvale {
namespace {

// What the shell's note header shows of a note state.
struct Header {
  std::string status;
  std::string title;
  std::optional<std::string> metadataButtonTitle;
  NoteKind kind = NoteKind::raw;

  bool operator==(const Header&) const = default;
};

Header headerOf(const NoteState& note) {
  return {note.status(), note.title(), note.metadataButtonTitle(), note.kind()};
}

// The shell rebuilds the note header only when its number moves: a change
// the number missed would leave the page showing the old header, and a
// number that moved for nothing would rebuild it on every tick.
TEST(NoteState, TheHeaderNumberMovesExactlyWhenTheHeaderChanges) {
  struct Step {
    const char* name;
    std::function<void(NoteState&)> change;
  };
  const std::vector<Step> walk = {
      {"a status", [](NoteState& n) { n.setStatus("保存しています"); }},
      {"the same status again", [](NoteState& n) { n.setStatus("保存しています"); }},
      {"the status cleared", [](NoteState& n) { n.setStatus(""); }},
      {"cleared again", [](NoteState& n) { n.setStatus(""); }},
      {"a title", [](NoteState& n) { n.setTitle("週次定例"); }},
      {"the same title", [](NoteState& n) { n.setTitle("週次定例"); }},
      {"the metadata button made", [](NoteState& n) { n.setMetadataButtonTitle("日時・参加者"); }},
      {"its caption again", [](NoteState& n) { n.setMetadataButtonTitle("日時・参加者"); }},
      {"a meeting's caption", [](NoteState& n) { n.setMetadataButtonTitle("5月1日 \u00B7 3人"); }},
      {"another kind", [](NoteState& n) { n.setKind(NoteKind::enhanced); }},
      {"the same kind", [](NoteState& n) { n.setKind(NoteKind::enhanced); }},
      {"a note opened",
       [](NoteState& n) {
         n.open = OpenNote::read({{"id", "n"}});
       }},
      {"the kind control moved", [](NoteState& n) { n.kindSegment = 1; }},
      {"the loads abandoned", [](NoteState& n) { ++n.requestGeneration; }},
      {"back to the first kind", [](NoteState& n) { n.setKind(NoteKind::raw); }},
  };
  NoteState note;
  for (const Step& step : walk) {
    const Header before = headerOf(note);
    const std::uint64_t revision = note.headerRevision();
    step.change(note);
    EXPECT_EQ(note.headerRevision() != revision, headerOf(note) != before) << step.name;
  }
}

}  // namespace
}  // namespace norvale
