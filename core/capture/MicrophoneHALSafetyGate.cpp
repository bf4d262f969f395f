#include "core/capture/MicrophoneHALSafetyGate.h"

namespace norvale {

MicrophoneHALSafetyGate& MicrophoneHALSafetyGate::shared() {
  // Never destroyed: a retained unit may still call back while the process exits.
  static MicrophoneHALSafetyGate* gate = new MicrophoneHALSafetyGate();
  return *gate;
}

}  // namespace norvale
