/*
 * Keeps a bounded run of transcript pages together with one merged page built from them. replace()
 * starts a run, and extend() grows it at either end, dropping whole pages at the opposite end when
 * the bounds are exceeded. Both check their input first and change the two members last. The
 * static ordered() decides row order for a single page and for the joined run alike.
 */
#include "features/recording/transcripts/TranscriptWindow.h"

#include <map>
#include <unordered_set>

#include "features/session/playback/TranscriptAuthoringFailure.h"
#include "features/session/playback/TranscriptReplyChecks.h"

namespace norvale {

namespace {

using Kind = TranscriptAuthoringFailure::Kind;

using transcripts::refuse;

std::vector<TranscriptUtterance> joinedRows(const std::vector<AuthoritativeTranscriptPage>& pages) {
  std::vector<TranscriptUtterance> rows;
  for (const AuthoritativeTranscriptPage& page : pages)
    rows.insert(rows.end(), page.rows().begin(), page.rows().end());
  return rows;
}

// The JSON of several pages' rows joined in one array, from each page's own
// measure: the array's brackets and the commas between rows are the only
// bytes that joining adds or removes, so no eviction step rewrites the rows.
std::size_t joinedBytes(const std::vector<AuthoritativeTranscriptPage>& pages, std::size_t first,
                        std::size_t end) {
  std::size_t rowBytes = 0;
  std::size_t rowCount = 0;
  for (std::size_t at = first; at < end; ++at) {
    const AuthoritativeTranscriptPage& page = pages[at];
    // Without this skip, size() - 1 would wrap around for an empty page.
    if (page.rows().empty()) continue;
    // For three rows of 10 bytes the page measures 2 + 30 + 2 = 34; taking off the brackets and
    // two commas leaves 30.
    rowBytes += page.rowsJSONBytes() - 2 - (page.rows().size() - 1);
    rowCount += page.rows().size();
  }
  return 2 + rowBytes + (rowCount == 0 ? 0 : rowCount - 1);
}

}  // namespace

void TranscriptWindow::clear() {
  pages_.clear();
  page_.reset();
}

void TranscriptWindow::replace(AuthoritativeTranscriptPage page) {
  if (!ordered(page.rows())) refuse(Kind::invalidResponse);
  if (page.rows().empty() && (page.nextCursor() || page.previousCursor()))
    refuse(Kind::invalidResponse);
  // The copy must come before the move in the next line, which empties `page`.
  pages_ = {page};
  page_ = std::move(page);
}

void TranscriptWindow::extend(AuthoritativeTranscriptPage page, bool atBeginning) {
  if (!page_ || page_->revision() != page.revision()) refuse(Kind::stale);
  if (page.rows().empty() || !ordered(page.rows())) refuse(Kind::invalidResponse);

  // The new run is assembled apart from the members, so a later throw leaves the window as it was.
  std::vector<AuthoritativeTranscriptPage> candidate;
  candidate.reserve(pages_.size() + 1);
  if (atBeginning) candidate.push_back(std::move(page));
  candidate.insert(candidate.end(), pages_.begin(), pages_.end());
  if (!atBeginning) candidate.push_back(std::move(page));

  std::vector<TranscriptUtterance> all = joinedRows(candidate);
  // The views point into the strings of `all`, which must stay unchanged while the set is in use.
  // ordered() alone would miss a repeated id whose two rows start at different times.
  std::unordered_set<std::string_view> ids;
  for (const TranscriptUtterance& row : all)
    if (!ids.insert(row.id).second) refuse(Kind::invalidResponse);
  // Each page was ordered by itself; this second check covers the seam between the pages.
  if (!ordered(all)) refuse(Kind::invalidResponse);

  // Drop whole pages at the end away from the new page until the rest fits;
  // the new page itself always survives.
  std::size_t first = 0;
  std::size_t end = candidate.size();
  std::size_t rows = all.size();
  // With 100 rows prepended to three pages of 50, the total is 250; dropping the last page gives
  // 200 and ends the loop.
  while (end - first > 1) {
    if (rows <= AuthoritativeTranscriptPage::maximumRows &&
        joinedBytes(candidate, first, end) <= AuthoritativeTranscriptPage::maximumBytes)
      break;
    if (atBeginning) {
      --end;
      rows -= candidate[end].rows().size();
    } else {
      rows -= candidate[first].rows().size();
      ++first;
    }
  }
  std::vector<AuthoritativeTranscriptPage> kept(std::make_move_iterator(candidate.begin() + first),
                                                std::make_move_iterator(candidate.begin() + end));
  bool gap = false;
  for (const AuthoritativeTranscriptPage& each : kept) gap = gap || each.hasGap();
  // The cursors come from the outer pages that were kept, so paging on reaches the dropped rows
  // again. Built before the members are assigned because its constructor may throw.
  AuthoritativeTranscriptPage merged(kept.front().revision(), joinedRows(kept),
                                     kept.back().nextCursor(), kept.front().previousCursor(), gap);
  pages_ = std::move(kept);
  page_ = std::move(merged);
}

std::optional<std::string> TranscriptWindow::leadingAnchorID() const {
  if (pages_.empty() || pages_.front().rows().empty()) return std::nullopt;
  return pages_.front().rows().front().id;
}

std::optional<std::string> TranscriptWindow::trailingAnchorID() const {
  if (pages_.empty() || pages_.back().rows().empty()) return std::nullopt;
  return pages_.back().rows().front().id;
}

bool TranscriptWindow::ordered(const std::vector<TranscriptUtterance>& rows) {
  if (rows.empty()) return true;
  // The first row decides whether all rows must have a part order or none may.
  const bool withOrder = rows.front().partOrder.has_value();
  std::map<std::string_view, std::int64_t> orderOfPart;
  for (const TranscriptUtterance& row : rows) {
    if (row.partOrder.has_value() != withOrder) return false;
    if (withOrder && !row.partID) return false;
    if (row.partID && row.partOrder) {
      auto [at, added] = orderOfPart.emplace(*row.partID, *row.partOrder);
      if (!added && at->second != *row.partOrder) return false;
    }
  }
  for (std::size_t at = 1; at < rows.size(); ++at) {
    const TranscriptUtterance& a = rows[at - 1];
    const TranscriptUtterance& b = rows[at];
    // Different part orders settle the pair alone; the start times are not compared.
    if (a.partOrder && b.partOrder && *a.partOrder != *b.partOrder) {
      if (*a.partOrder >= *b.partOrder) return false;
      continue;
    }
    // Two parts sharing an order are sorted by id. The first loop has ensured that a row with an
    // order has a part, so both ids can be read.
    if (a.partOrder && b.partOrder && a.partID != b.partID) {
      if (!(*a.partID < *b.partID)) return false;
      continue;
    }
    if (a.startMs < b.startMs) continue;
    // Equal starts need strictly rising ids, so a row repeated next to itself is out of order.
    if (a.startMs > b.startMs || !(a.id < b.id)) return false;
  }
  return true;
}

}  // namespace norvale
