#pragma once

#include <memory>

namespace norvale::servicedouble {

class FolderStore;
class MeetingStore;
class ServiceDouble;
class SessionAccounts;

// Installs the container endpoints FolderStore answers (its header lists
// them), each only for a request that carries a live bearer of `accounts`;
// refusals carry the double's error body with a request id. The meetings'
// records mirror every membership change in their "folder_ids", and the
// meeting list answers scope_kind=FOLDER from the store's folder tree.
// Idempotent replay and scripted failures are the double's.
std::shared_ptr<FolderStore> installFolderRoutes(ServiceDouble& service,
                                                 std::shared_ptr<SessionAccounts> accounts,
                                                 std::shared_ptr<MeetingStore> meetings);

}  // namespace norvale::servicedouble
