#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bench/shell/PageTimeline.h"

namespace norvale {

// The bare baseline (BareWebViewPage) run in a process of its own, beside
// the benchmark, in the same desktop session. A web context keeps the
// engine's network process, and views of other contexts in the same process
// may use it: in one process the baseline's context would lend the host
// measured beside it a process that the application never has. Apart, each
// side pays for exactly its own engine.
//
// The child is this program started with kServerFlag; serve() is its whole
// life. Its first line of input is the document to serve (a JSON string, as
// the shell page's rendered document is known only once the host has run).
// It loads one warm-up page (the one-time start of the engine stays out
// of the figures), says "ready", and then, for every "load" line on its
// standard input, loads a new bare view and answers one line with the steps
// of its timeline. The parent waits for each answer without running its own
// main loop, so the two never load at the same time. Main thread only.
class BareBaselineProcess {
 public:
  static constexpr char kServerFlag[] = "--bare-baseline-server";

  // The child's side: reads the document, then serves it and `css` until
  // its standard input closes; the process's exit status.
  static int serve(std::string css);

  // Starts the child with `html` to serve and waits until it is ready;
  // ready() tells whether it is.
  explicit BareBaselineProcess(const std::string& html);
  ~BareBaselineProcess();
  BareBaselineProcess(const BareBaselineProcess&) = delete;
  BareBaselineProcess& operator=(const BareBaselineProcess&) = delete;

  bool ready() const;
  // One bare view, from load to its first drawn frame, in the child; the
  // times are the child's, from its load. Nothing when the page failed or
  // the child is gone.
  std::optional<PageTimeline> load();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
