#pragma once

#include "platform/ui/UIGeometry.h"

namespace norvale {

// Where the recording panel's card sits, in the coordinates of the view it
// is laid over (origin at the top left).
//
// Docked: 673 × 440 wanted, centred, 27 points above the bottom edge, never
// wider than the view less 48 nor taller than the view less 104.
UIRect dockedAudioPanelFrame(UISize content);

// As a sheet on the dimming backdrop: side insets of a quarter of the width
// up to 24, top and bottom insets of a quarter of the height up to 32, at
// most 960 × 700, centred. A negative or undefined size becomes 0.
UIRect sheetAudioPanelFrame(UISize backdrop);

}  // namespace norvale
