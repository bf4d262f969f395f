// The recording panel page's script, bundled from these modules into the one
// script native code injects into the top frame, in a content world of its
// own; the page's main world never sees these functions, the nonce or the
// "audio" handler. It renders only the state, presentation and clock it is
// sent, shows service and AI text as text, and posts commands as JSON text
// in the panel's envelope. Commands start only from events the user caused
// (isTrusted), so a script in the main world cannot click its way into a
// command. Here are the functions native code calls.
"use strict";

import { holdPointer, releasePointer } from "./render.js";
import { accept, clock, inputReadyAfterReveal, live, presentPanel } from "./receive.js";
import "./keys.js";

// Renders wait while a pointer is held (render.js): each way a press ends
// lets them run.
window.addEventListener("pointerdown", holdPointer, true);
window.addEventListener("pointerup", releasePointer, true);
window.addEventListener("pointercancel", releasePointer, true);
window.addEventListener("blur", releasePointer);

window.norvaleAudioBootstrap = (value) => accept(value, true);
window.norvaleAudioReceive = (value) => accept(value, false);
window.norvaleAudioLive = live;
window.norvaleAudioPresent = presentPanel;
window.norvaleAudioInputReady = inputReadyAfterReveal;
window.norvaleAudioClock = clock;
