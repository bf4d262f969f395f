#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "features/notes/editor/host/FakeNoteEditorHost.h"
#include "features/notes/glue/NoteDocumentOwner.h"

namespace norvale {

// A launched fixture application whose note documents are the real owner
// (every other owner is scripted), with a fake editor attached and a
// service answered from `meetings` and `notes` unless `route` answers.
class NoteHarness {
 public:
  static constexpr char kMeeting[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  static constexpr char kOther[] = "9b2c7a6e-0d1f-4c3b-8a5e-6f7d8c9b0a11";
  static constexpr char kEditID[] = "c56a4180-65aa-42ec-a945-5fd21dec0538";

  // A save body of one block update on revision 4, order version 2.
  static nlohmann::json saveBody();

  NoteHarness();

  AppDelegate& app() { return *harness.delegate; }
  NoteDocumentOwner& notes();
  FakeNoteEditorHost& editor() { return *editor_; }
  ScriptedFlows& flows() { return *harness.flows; }

  // Puts `id` into the meeting-id field and opens it as the shell would.
  void open(const std::string& id, const std::string& kind = "RAW");
  void settle() { harness.executor.runUntilIdle(); }
  // The editor ends an edit of its current binding (local revision 7).
  void edit(const std::string& editID = kEditID);
  // The requests sent with `method` whose path (after the origin) is `path`.
  std::vector<HTTPRequest> sent(const std::string& method, const std::string& path) const;
  static std::string pathOf(const HTTPRequest& request);
  std::int64_t contextEpoch() { return app().launch().shellContext.epoch(); }

  // The service: a route answers first (none: the stored records).
  std::function<std::optional<FakeHTTPTransport::Reply>(const HTTPRequest&)> route;
  std::map<std::string, nlohmann::json> meetings;
  std::map<std::string, nlohmann::json> notes_;  // by "<id>/<kind>"

  AppHarness harness;

 private:
  FakeNoteEditorHost* editor_ = nullptr;
};

// A reply of `status` with a JSON body.
FakeHTTPTransport::Reply jsonReply(int status, const nlohmann::json& body);

}  // namespace norvale
