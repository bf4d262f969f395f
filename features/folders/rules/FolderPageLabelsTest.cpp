/*
 * Runs whole labelling passes against a fake pane and checks which ancestors were read, what each
 * publication showed and whether a failure message appeared. LabelledPane plays both the pane and
 * the service: readPath fills the pass's map of known ancestors and logs each read, while publish
 * takes a snapshot of the row labels. The cases in the table differ only in their records and in
 * the switches set on the pane before the pass starts.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/folders/rules/FolderPageLabels.h"
#include "features/folders/rules/FolderPageLabelsHost.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using nlohmann::json;

// The 24 character prefix and 12 padded digits make 36 characters, plus the terminator. For 100
// the last four are 0100, which readPath uses in the ancestor's name.
std::string labelledID(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return id;
}

// Folder `n` in space `space` (folders are 1 ... 99, spaces 100 and up).
json labelledFolder(int n, int space, std::optional<int> parent = std::nullopt) {
  return {{"id", labelledID(n)},
          {"kind", "FOLDER"},
          {"name", "フォルダ" + std::to_string(n)},
          {"version", 1},
          {"member_user_ids", json::array()},
          {"parent_id", parent ? json(labelledID(*parent)) : json(nullptr)},
          {"space_id", labelledID(space)},
          {"space_kind", nullptr},
          {"icon", nullptr},
          {"description", nullptr},
          {"effective_acl_source_id", labelledID(space)},
          {"owner_id", labelledID(900)},
          {"capabilities",
           {{"can_create_root", false},
            {"can_rename", true},
            {"can_add_meeting", true},
            {"can_remove_meeting", true},
            {"can_create_child", true},
            {"can_move", true},
            {"can_update_metadata", true},
            {"can_delete", true}}}};
}

// The pane listing the page, with the service's ancestors behind it.
class LabelledPane final : public FolderPageLabelsHost {
 public:
  bool active() const override { return shown; }
  // The test resolves with owner 1 and ticket 1, so setting newestRead to 2 makes the pass stale.
  bool stillReading(std::int64_t owner, std::int64_t ticket) const override {
    return owner == 1 && ticket == newestRead;
  }
  std::optional<std::string> openFolder() const override { return open; }
  Task<std::vector<json>> readPath(json record, std::int64_t, std::int64_t,
                                   std::map<std::string, json>* known) override {
    std::vector<json> path;
    // The space comes before the parent so that the path runs from the top down; a null parent_id
    // is skipped.
    for (const char* key : {"space_id", "parent_id"}) {
      const json& ancestor = record[key];
      if (!ancestor.is_string()) continue;
      const std::string id = ancestor.get<std::string>();
      if (!known->contains(id)) {
        reads.push_back(id);
        // Thrown after the read is logged but before the ancestor is stored, so a failed read
        // counts in reads and does not become known.
        if (unreadable.contains(id)) throw HTTPFailure(404, "CONTAINER_NOT_FOUND");
        (*known)[id] = {{"id", id}, {"name", "上位 " + id.substr(32)}};
      }
      path.push_back((*known)[id]);
      // Makes the pass stale while its read is under way, so the check after the read has to stop
      // it.
      if (staleAfterRead) newestRead = 2;
    }
    // The folder itself goes last, which puts its direct container second to last, where the label
    // is taken from.
    path.push_back(record);
    co_return path;
  }
  std::optional<std::string> pathLabel(const json& element) const override {
    return element["name"].get<std::string>();
  }
  json* listedRow(const std::optional<std::string>& id) override {
    for (json& row : rows) {
      // Points into rows, so rows must not grow during a pass.
      if (row["id"] == id) return &row;
    }
    return nullptr;
  }
  void showMessage(std::string text) override { message = std::move(text); }
  void publish() override {
    // Labels are copied, so later changes to the rows do not alter earlier snapshots.
    std::vector<json> labels;
    for (const json& row : rows) labels.push_back(row["hierarchy"]["pathLabel"]);
    published.push_back(labels);
  }

  bool shown = true;
  std::int64_t newestRead = 1;
  bool staleAfterRead = false;
  std::optional<std::string> open;
  std::set<std::string> unreadable;
  std::vector<std::string> reads;
  std::vector<json> rows;
  std::string message;
  // The rows' labels at each publication.
  std::vector<std::vector<json>> published;
};

TEST(FolderPageLabels, ReadsEachAncestorOnceAndPublishesOncePerBatchOfKnownAncestors) {
  struct Case {
    const char* name;
    std::vector<json> records;
    std::function<void(LabelledPane&)> setUp;
    std::vector<std::string> reads;
    // One inner list for each publication, with the labels in row order.
    std::vector<std::vector<json>> published;
    bool failureShown;
  };
  const json none = nullptr;
  // In "two spaces" row 1 reads space 100 and is labelled. Row 2 needs space 101, so row 1 is
  // published first; row 3 finds space 100 known and goes out with row 2 at the end. Under a
  // parent folder, folder 1 is read although it was just labelled, because only ancestors enter
  // the known map, and row 2 is named after it rather than after the space. A hidden pane stops
  // the pass before its first read.
  const Case cases[] = {
      {"one space",
       {labelledFolder(1, 100), labelledFolder(2, 100), labelledFolder(3, 100)},
       [](LabelledPane&) {},
       {labelledID(100)},
       {{"上位 0100", "上位 0100", "上位 0100"}},
       false},
      {"two spaces",
       {labelledFolder(1, 100), labelledFolder(2, 101), labelledFolder(3, 100)},
       [](LabelledPane&) {},
       {labelledID(100), labelledID(101)},
       {{"上位 0100", none, none}, {"上位 0100", "上位 0101", "上位 0100"}},
       false},
      {"under a parent folder",
       {labelledFolder(1, 100), labelledFolder(2, 100, 1)},
       [](LabelledPane&) {},
       {labelledID(100), labelledID(1)},
       {{"上位 0100", none}, {"上位 0100", "上位 0001"}},
       false},
      {"the open folder",
       {labelledFolder(1, 100), labelledFolder(2, 101)},
       [](LabelledPane& p) { p.open = labelledID(1); },
       {labelledID(101)},
       {{none, "上位 0101"}},
       false},
      {"an unreadable space",
       {labelledFolder(1, 100), labelledFolder(2, 101)},
       [](LabelledPane& p) { p.unreadable = {labelledID(100)}; },
       {labelledID(100), labelledID(101)},
       {{none, none}, {none, "上位 0101"}},
       true},
      {"a newer read",
       {labelledFolder(1, 100), labelledFolder(2, 101)},
       [](LabelledPane& p) { p.staleAfterRead = true; },
       {labelledID(100)},
       {},
       false},
      {"a hidden pane",
       {labelledFolder(1, 100)},
       [](LabelledPane& p) { p.shown = false; },
       {},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    TaskScope scope{executor};
    LabelledPane pane;
    c.setUp(pane);
    for (const json& record : c.records) {
      // The label starts as null so that publish can read it from rows not labelled yet.
      pane.rows.push_back({{"id", record["id"]}, {"hierarchy", {{"pathLabel", nullptr}}}});
    }
    FolderPageLabels labels{ContainerProjection::managementV3, pane, scope};
    labels.resolve(c.records, 1, 1);
    // The fake readPath does not wait for anything, so this one step carries the pass to its end.
    executor.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(pane.reads, c.reads);
    EXPECT_EQ(pane.published, c.published);
    EXPECT_EQ(!pane.message.empty(), c.failureShown);
    // Nothing is left unpublished, and a stale pass leaves the rows as they were.
    std::vector<json> shown;
    for (const json& row : pane.rows) shown.push_back(row["hierarchy"]["pathLabel"]);
    // With no publication at all, each row must still have its initial null.
    EXPECT_EQ(shown, c.published.empty() ? std::vector<json>(pane.rows.size(), nullptr)
                                         : c.published.back());
  }
}

}  // namespace
}  // namespace norvale
