#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "features/folders/rules/FolderListPage.h"

namespace norvale {

// What returning to the folder list asks of the folders pane it belongs
// to: whether the pane may be left, its epoch and read tickets, its reader
// of a page, and installing the page read. Main thread only.
class FolderCatalogHost {
 public:
  virtual ~FolderCatalogHost() = default;

  using json = nlohmann::json;

  // The pane is live and signed in, and neither it nor the documents
  // beside it hold anything leaving would lose.
  virtual bool mayLeave() const = 0;
  // The pane reads what it shows.
  virtual bool loading() const = 0;
  // The pane's epoch: a read begun under another one is stale.
  virtual std::int64_t epoch() const = 0;
  // A new read's ticket; every read begun before is stale from now.
  virtual std::int64_t beginRead() = 0;
  virtual std::int64_t newestRead() const = 0;
  // The read `ticket` begun under epoch `owner` is still the newest.
  virtual bool stillReading(std::int64_t owner, std::int64_t ticket) const = 0;
  // One page of the folder list read from `reply`; a reply of the wrong
  // shape throws `shapeFailure`, a bad record or cursor the readers'
  // failure.
  virtual FolderListPage readPage(const json& reply,
                                  const std::exception_ptr& shapeFailure) const = 0;
  // Shows `page`, read at `cursor`, as the list with no folder open.
  virtual void showList(FolderListPage page, std::optional<std::string> cursor) = 0;
};

}  // namespace norvale
