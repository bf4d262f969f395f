#pragma once

#include <memory>
#include <string>

namespace norvale::servicedouble {

class ServiceDouble;
class SessionAccounts;

// The double's folders as the palette query finds them: per workspace, in
// the order they were added, each with its canonical lower-case id and its
// name. Thread-safe: handlers use it on the serving thread, tests and seeds
// on their own.
class PaletteStore {
 public:
  PaletteStore();
  ~PaletteStore();
  PaletteStore(const PaletteStore&) = delete;
  PaletteStore& operator=(const PaletteStore&) = delete;

  // A folder of `workspace`; a later folder with the same id replaces it.
  void addFolder(const std::string& workspace, const std::string& id, const std::string& name);
  int folderCount(const std::string& workspace) const;

 private:
  friend std::shared_ptr<PaletteStore> installPaletteRoutes(ServiceDouble&,
                                                            std::shared_ptr<SessionAccounts>);
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs, for a live bearer of `accounts`:
//   POST /v1/palette/query  {"workspace_id","query","kinds": ["FOLDER"],"cursor","limit": 50}
//        -> {"items": [{"kind": "FOLDER","id","label","secondary_text": "フォルダ"}...],
//            "next_cursor"}
// The query matches a substring of the folder's name (the empty query every
// folder), pages of at most `limit` (1 ... 50) in the store's order;
// "next_cursor" is always present, null on the last page. A body off that
// shape, another kind or a cursor this route did not make is 400
// INVALID_REQUEST / CURSOR_INVALID. Refusals such as 413
// PALETTE_SCOPE_TOO_LARGE or 429 RATE_LIMITED are scripted on the double.
std::shared_ptr<PaletteStore> installPaletteRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts);

}  // namespace norvale::servicedouble
