/*
 * Maps progress values to fixed literals, so the returned view never dangles; a value outside the
 * enum falls past the switch to "IDLE".
 */
#include "features/recording/coordinator/SummaryProgress.h"

namespace norvale {

std::string_view wireName(SummaryProgress progress) {
  switch (progress) {
    case SummaryProgress::idle:
      return "IDLE";
    case SummaryProgress::queued:
      return "QUEUED";
    case SummaryProgress::running:
      return "RUNNING";
    case SummaryProgress::ready:
      return "READY";
    case SummaryProgress::failed:
      return "FAILED";
  }
  return "IDLE";
}

}  // namespace norvale
