#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace norvale::servicedouble {

// The double's folders and spaces (containers) and the answers of the
// container endpoints, without any HTTP: installFolderRoutes serves it, and
// tests of the folder coordinator call it in-process.
//
//   GET  /v1/containers?workspace_id&limit=100[&cursor]      -> {"items","next_cursor"}
//   GET  /v1/containers/{id}?workspace_id                    -> record
//   GET  /v1/containers/{id}/move-destinations?workspace_id&query&limit=50[&cursor]
//                                                            -> {"items","next_cursor"}
//   GET  /v1/containers/{id}/meeting-candidates?workspace_id&query&limit=50[&cursor]
//                                                            -> {"items","next_cursor"}
//   GET  /v1/containers/folders?workspace_id&scope=ROOTS|CHILDREN&limit=25[&parent_id][&cursor]
//        [&seek_id]  (management-v2 only)                   -> one page of the catalogue
//   POST /v1/containers/personal-space {"workspace_id"}      -> the caller's PRIVATE space
//   POST /v1/containers/preview    the 14-key change body, action MOVE or DELETE
//                                                            -> move or deletion preview
//   POST /v1/containers/changes    the 14-key change body    -> record, or a tombstone
//
// Records carry the capability flags of the projection the request names
// ("X-Quorel-Container-Projection": none is legacy and management-v1 4,
// management-v2 7, management-v3 8). Folders are at most two levels deep.
// A stale "expected_version" is 409 CONTAINER_VERSION_CONFLICT; a MOVE or
// DELETE needs the unexpired "preview_token" of a preview of that very body
// (410 CONTAINER_PREVIEW_EXPIRED, 409 CONTAINER_PREVIEW_STALE). Cursors hold
// "&", "+" and "%" so that a client that does not encode them fails.
//
// Thread-safe: the serving thread answers, tests seed and inspect.
class FolderStore {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Answer {
    int status = 200;
    nlohmann::json body;
    // The error code of a refusal.
    std::string code;
  };

  // A note as the candidates and the folder notes list see it.
  struct Meeting {
    std::string id;
    std::string title;
  };

  explicit FolderStore(Clock clock = {});
  ~FolderStore();
  FolderStore(const FolderStore&) = delete;
  FolderStore& operator=(const FolderStore&) = delete;

  // The user's workspace, its TEAM space and the user's PRIVATE space
  // (made now, as personal-space would). Returns the private space's id.
  std::string seedWorkspace(const std::string& workspace, const std::string& user);
  // A folder in the user's private space, under `parent` (a root folder of
  // that space) when given. Returns its id; `id` chooses it.
  std::string addFolder(const std::string& workspace, const std::string& user,
                        const std::string& name, const std::optional<std::string>& parent = {},
                        const std::optional<std::string>& id = {});
  // A folder of the TEAM space that the user may only read.
  std::string addTeamFolder(const std::string& workspace, const std::string& name);
  // The notes the candidates list offers, and their folders.
  void addMeeting(const std::string& workspace, const Meeting& meeting,
                  const std::set<std::string>& folders = {});
  // The folders the meeting is filed in.
  std::set<std::string> meetingFolders(const std::string& meetingID) const;
  // The folders a note list of `folder` covers: the folder alone, or with
  // the folders below it.
  std::set<std::string> scope(const std::string& folder, bool descendants) const;
  // Called with (meeting, folders) after every membership change, so the
  // meetings' records can mirror it.
  void onMembershipChange(std::function<void(const std::string&, const std::set<std::string>&)>);

  // Previews live this long (120 s unless changed).
  void setPreviewLifetime(std::chrono::seconds lifetime);
  // A folder's record, as management-v3 shows it.
  std::optional<nlohmann::json> folder(const std::string& id) const;
  // How many changes were applied (the write ledger).
  int appliedChanges() const;
  int folderCount(const std::string& workspace) const;

  Answer handle(const std::string& user, const std::string& method, const std::string& path,
                const std::map<std::string, std::string>& query, const std::string& body,
                const std::optional<std::string>& projection);

 private:
  Answer answerLocked(const std::string& user, const std::string& method, const std::string& path,
                      const std::map<std::string, std::string>& query, const std::string& body,
                      const std::optional<std::string>& projection);

  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvale::servicedouble
