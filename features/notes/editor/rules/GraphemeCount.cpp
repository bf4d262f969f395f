/*
 * Counts grapheme clusters by stepping an ICU break iterator over a UTF-8 view, giving up just
 * past the caller's limit.
 */
#include "features/notes/editor/rules/GraphemeCount.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>
#include <stdexcept>

namespace norvale {

namespace {

struct UTextCloser {
  void operator()(UText* text) const { utext_close(text); }
};

}  // namespace

std::size_t graphemeCount(std::string_view utf8, std::size_t stopAfter) {
  if (utf8.empty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextCloser> text(
      utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status));
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // ICU calls do nothing once `status` holds a failure, so this check covers both calls above and
  // must precede the use of `breaks`.
  if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
  breaks->setText(text.get(), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
  std::size_t count = 0;
  breaks->first();
  while (breaks->next() != icu::BreakIterator::DONE) {
    // Going one past the limit tells "over" from "exactly at": with `stopAfter` 3, a ten-character
    // text returns 4.
    if (++count > stopAfter) break;
  }
  return count;
}

}  // namespace norvale
