#pragma once

#include <string>

namespace norvale {

// Hands a URL to the user's default web browser. The login flow sees only
// this interface, so tests can play the browser.
//
// Main thread only. The URL is the caller's (already validated); the answer
// says only whether the system accepted the request, not that a page opened.
class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;

  // False when the system refused or found no browser for the URL.
  virtual bool open(const std::string& url) = 0;
};

}  // namespace norvale
