/*
 * Creates the folder store, ties it to the meeting store in both directions and serves its
 * container endpoints. One handler stands behind all the routes: it resolves the caller, lets the
 * store answer by method and path, and turns the answer into a reply. The handler owns the store,
 * so the store lives as long as the routes.
 */
#include "service-double/FolderRoutes.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "service-double/FolderStore.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

std::shared_ptr<FolderStore> installFolderRoutes(ServiceDouble& service,
                                                 std::shared_ptr<SessionAccounts> accounts,
                                                 std::shared_ptr<MeetingStore> meetings) {
  auto store = std::make_shared<FolderStore>();
  // The meetings' records show the folders each note is filed in.
  std::weak_ptr<MeetingStore> weakMeetings = meetings;
  store->onMembershipChange(
      [weakMeetings](const std::string& meeting, const std::set<std::string>& folders) {
        if (auto meetingStore = weakMeetings.lock()) {
          meetingStore->setRecordFields(meeting, {{"folder_ids", folders}});
        }
      });
  // Each store keeps a callback that reaches the other. Strong pointers in both would form a cycle
  // that is never freed; with weak ones, a folder scope asked for after the store is gone is
  // simply empty.
  std::weak_ptr<FolderStore> weakStore = store;
  meetings->setFolderScope([weakStore](const std::string& folder, bool descendants) {
    auto folders = weakStore.lock();
    return folders ? folders->scope(folder, descendants) : std::set<std::string>{};
  });
  auto issued = std::make_shared<std::atomic<std::uint64_t>>(0);
  const auto handler = [store, accounts, issued](const Request& request) {
    char requestID[37];
    // An id has 36 characters and the terminator makes 37. The first request ends in 0000f0000001,
    // and the atomic counter keeps concurrent requests apart.
    std::snprintf(requestID, sizeof requestID, "00000000-0000-4000-9000-%012" PRIx64,
                  0xf0000000 + ++*issued);
    const std::optional<std::string> user = accounts->userOf(request);
    if (!user) return Reply::error(401, "UNAUTHENTICATED", requestID);
    const FolderStore::Answer answer =
        store->handle(*user, request.method, request.path, request.query, request.body,
                      request.header("X-Quorel-Container-Projection"));
    if (answer.status != 200) return Reply::error(answer.status, answer.code, requestID);
    return Reply::json(200, answer.body);
  };
  service.route("GET", "/v1/containers", handler);
  service.route("GET", "/v1/containers/{id}", handler);
  service.route("GET", "/v1/containers/{id}/move-destinations", handler);
  service.route("GET", "/v1/containers/{id}/meeting-candidates", handler);
  service.route("POST", "/v1/containers/changes", handler);
  service.route("POST", "/v1/containers/preview", handler);
  service.route("POST", "/v1/containers/personal-space", handler);
  return store;
}

}  // namespace norvale::servicedouble
