#pragma once

#include "app/AuxiliaryPanels.h"
#include "features/sharing/flows/SharingState.h"

namespace norvale {

// A sharing panel's identity as tests set it, without the panel.
struct SharingStateForTesting {
  static SharingState& of(AuxiliaryPanels& panels) { return panels.sharing_; }
};

}  // namespace norvale
