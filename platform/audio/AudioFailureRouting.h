#pragma once

namespace norvale {

// Whether a reported fault counts only while the run still accepts input. A
// device thread that reports late, after the run stopped accepting, asks for
// `whileAccepting` so that its report cannot end a run that is already
// finishing on its own.
enum class FailureAdmission { always, whileAccepting };

// Whether a fault may be drained and recovered whatever its kind (a fault of
// the system tap that the driver knows it can rebuild), or only when its kind
// is a drainable one.
enum class FaultRecovery { byKind, recoverable };

}  // namespace norvale
