#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "features/recording/transcripts/AuthoritativeTranscriptPage.h"

namespace norvale {

// The run of consecutive transcript pages the recording panel shows, in
// transcript order, with their merged view as one page. All pages carry one
// revision; their rows are unique and ordered; unless only one page is held,
// the rows stay within the page bounds (200 rows, 524288 bytes of row JSON)
// by dropping whole pages at the end away from the page just added. A plain
// value; the throwing operations leave it unchanged when they throw.
class TranscriptWindow {
 public:
  TranscriptWindow() = default;

  void clear();
  // The window becomes `page` alone. Throws invalidResponse for unordered
  // rows or for a page without rows that carries a cursor.
  void replace(AuthoritativeTranscriptPage page);
  // Adds `page` after the last page (towards the end of the transcript).
  void append(AuthoritativeTranscriptPage page) { extend(std::move(page), false); }
  // Adds `page` before the first page (towards the beginning).
  void prepend(AuthoritativeTranscriptPage page) { extend(std::move(page), true); }
  // Throws stale for an empty window or a page of another revision,
  // invalidResponse for an empty or unordered page, or one that overlaps or
  // interleaves with the rows held; passes on the merged page's failure.
  void extend(AuthoritativeTranscriptPage page, bool atBeginning);

  const std::vector<AuthoritativeTranscriptPage>& pages() const { return pages_; }
  // The merged view: absent exactly when the window is empty.
  const std::optional<AuthoritativeTranscriptPage>& page() const { return page_; }
  std::size_t pageCount() const { return pages_.size(); }
  // The id of the first row of the first page.
  std::optional<std::string> leadingAnchorID() const;
  // The id of the first row (not the last) of the last page.
  std::optional<std::string> trailingAnchorID() const;

  // Whether `rows` are in transcript order: by part order, then part id, then
  // start and id; part orders on every row or on none, one order per part.
  static bool ordered(const std::vector<TranscriptUtterance>& rows);

  bool operator==(const TranscriptWindow&) const = default;

 private:
  std::vector<AuthoritativeTranscriptPage> pages_;
  std::optional<AuthoritativeTranscriptPage> page_;
};

}  // namespace norvale
