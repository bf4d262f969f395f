#pragma once

#include <string_view>

namespace norvale {

// How far the summary of the panel's meeting has come: nothing asked for, a
// job queued or running, a candidate ready, or a failure. The page sees the
// upper-case names (`wireName`); the flow never reads them back.
enum class SummaryProgress { idle, queued, running, ready, failed };

// "IDLE", "QUEUED", "RUNNING", "READY" or "FAILED", as the snapshot's
// "summaryState" carries them.
std::string_view wireName(SummaryProgress progress);

}  // namespace norvale
