/*
 * Puts the real note owners into a launched application and plays the service for it. A request
 * goes to `route` first, then to the stored records, and ends in a 404 if neither answers; both
 * are read at request time, so tests may change them at any point. open() only starts the work and
 * needs settle() after it, while edit() settles by itself.
 */
#include "app/composition/NoteHarnessForTesting.h"

#include "app/composition/NoteDocumentOwnerFactory.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/editor/host/NoteEditorOwnerHost.h"

namespace norvale {

FakeHTTPTransport::Reply jsonReply(int status, const nlohmann::json& body) {
  FakeHTTPTransport::Reply reply;
  reply.status = status;
  reply.headers = HTTPHeaders{{"Content-Type", "application/json"}};
  reply.body = body.dump();
  return reply;
}

NoteHarness::NoteHarness() {
  harness.useFixtureEnvironment();
  harness.makeOwners = [flows = harness.flows](AppDelegate& delegate) {
    AppOwners owners = ScriptedFlows::owners(flows);
    owners.notes = makeNoteDocumentOwner(delegate, owners);
    // Made second, from an AppOwners that already holds the real note owner instead of the
    // scripted one.
    owners.noteEntry = makeOrdinaryNoteCreation(delegate, owners);
    return owners;
  };
  harness.launch();
  harness.loadPage();
  for (const char* id : {kMeeting, kOther}) {
    meetings[id] = meetingForTesting(id, AppHarness::kWorkspace);
    notes_[std::string(id) + "/RAW"] = noteForTesting(id, "RAW", 4, 2, {"自分のメモ"});
    notes_[std::string(id) + "/ENHANCED"] = noteForTesting(id, "ENHANCED", 4, 2);
  }
  // Captures this, so the harness must stay where it was built. Methods other than GET get the 404
  // unless `route` answers them, a save's PATCH included.
  harness.http.setHandler([this](const HTTPRequest& request) {
    if (route)
      if (std::optional<FakeHTTPTransport::Reply> reply = route(request)) return *reply;
    const std::string path = pathOf(request);
    const std::string prefix = "/v1/meetings/";
    if (request.method == "GET" && path.starts_with(prefix)) {
      const std::string rest = path.substr(prefix.size());
      const std::size_t slash = rest.find("/notes/");
      if (slash == std::string::npos) {
        if (auto found = meetings.find(rest); found != meetings.end())
          return jsonReply(200, found->second);
      } else {
        // The 7 is the length of "/notes/": "<id>/notes/RAW" gives the key "<id>/RAW".
        const std::string key = rest.substr(0, slash) + "/" + rest.substr(slash + 7);
        if (auto found = notes_.find(key); found != notes_.end())
          return jsonReply(200, found->second);
      }
    }
    return jsonReply(404, {{"code", "NOT_FOUND"}});
  });
  auto editor = std::make_unique<FakeNoteEditorHost>();
  // The window takes ownership below; this pointer is valid only while the window keeps that
  // editor. It must be in place before attachEditor().
  editor_ = editor.get();
  app().windows().editor = std::move(editor);
  notes().attachEditor();
}

nlohmann::json NoteHarness::saveBody() {
  return {{"base_revision", 4},
          {"base_order_version", 2},
          {"block_operations",
           nlohmann::json::array({{{"block_id", "6ba7b810-9dad-41d1-80b4-00c04fd430c8"},
                                   {"base_block_version", 1},
                                   {"action", "UPDATE"},
                                   {"block", nullptr},
                                   {"after_block_id", nullptr}}})}};
}

void NoteHarness::edit(const std::string& editID) {
  // Needs a bound editor, so a note has to be opened and settled first.
  editor().callbacks().owner->saveRequested(saveBody(), editID, 7, editor().binding()->sessionID());
  settle();
}

NoteDocumentOwner& NoteHarness::notes() {
  // Throws std::bad_cast if the application's notes are not the real owner.
  return dynamic_cast<NoteDocumentOwner&>(*app().owners().notes);
}

void NoteHarness::open(const std::string& id, const std::string& kind) {
  noteStateOf(app()).meetingInput->setText(id);
  // Any kind other than "RAW" selects the second segment.
  noteStateOf(app()).kindSegment = kind == "RAW" ? 0 : 1;
  notes().openConfirmed(false, false, false, std::nullopt);
}

std::string NoteHarness::pathOf(const HTTPRequest& request) {
  const std::size_t start = request.url.find("/v1/");
  // A query string stays in the path, and sent() compares the whole of it.
  return start == std::string::npos ? request.url : request.url.substr(start);
}

std::vector<HTTPRequest> NoteHarness::sent(const std::string& method,
                                           const std::string& path) const {
  std::vector<HTTPRequest> matching;
  for (const HTTPRequest& request : harness.http.requests())
    if (request.method == method && pathOf(request) == path) matching.push_back(request);
  return matching;
}

}  // namespace norvale
