#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bench/shell/PageTimeline.h"

namespace norvale {

// The baseline the shell host's start is measured against: a bare WebKitGTK
// view, in a window of its own of the shell benchmark's size, that loads one
// page from a private URL scheme and reports when the engine has drawn its
// first frame with that page laid out. Nothing of the host is there: no
// content world, no navigation policy, no injected page script, no state
// push, no presentation gate.
//
// "First frame drawn" is read off the screen (ScreenPixelWatch): the end of
// the first paint of the window after which a point inside the page's
// content has that content's colour. The benchmark reads the shell host's
// view the same way, at the same point.
//
// The scheme serves exactly "index.html" and "shell.css" (the texts given
// to setPage) and finishes every other request with an error. Views share
// WebKit's default web context, as a program that just makes web views does;
// each view gets a new web process.
// Needs GTK and WebKit initialised; main thread only.
class BareWebViewPage {
 public:
  static constexpr char kScheme[] = "norvale-bench-bare";
  static constexpr char kPageURL[] = "norvale-bench-bare://page/index.html";
  // A point of the shell page's content in the view's coordinates: inside
  // the list screen's primary button ("新規ノート", background #215e73),
  // clear of its text; neither the window nor either view's own background
  // has this colour.
  static constexpr int kContentPixelX = 552;
  static constexpr int kContentPixelY = 24;
  static constexpr unsigned kContentPixelRGB = 0x215e73;

  // What the scheme serves from now on, for every view.
  static void setPage(std::string html, std::string css);

  BareWebViewPage();
  ~BareWebViewPage();
  BareWebViewPage(const BareWebViewPage&) = delete;
  BareWebViewPage& operator=(const BareWebViewPage&) = delete;

  // Starts the load; `timeline().started` is now.
  void load();
  bool drawn() const;
  bool failed() const;
  PageTimeline timeline() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
