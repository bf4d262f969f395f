#pragma once

namespace norvale {

// How a web view puts its page on the screen. `engineDefault` leaves it to
// the engine (on WebKitGTK: GPU-composited layers, which on a machine
// without a GPU means Mesa's software GL). `withoutGPU` paints the page on
// the CPU into one backing store and never makes GL layers for it: no GL
// context or GL buffers in the web process, at the cost of repainting what
// a layer would have moved.
enum class WebViewCompositing {
  engineDefault,
  withoutGPU,
};

}  // namespace norvale
