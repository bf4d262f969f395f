#pragma once

#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace norvale {

// An input method for tests, set on a WebKitGTK view in place of its own: it
// leaves every key to the engine and shows the preedit and commits the text
// it is told to, with the signals in the order an input method emits them.
// It keeps the cursor rectangle the engine last handed it, in the view's
// coordinates, as a real input method places its candidate window by it.
// Main thread only.
class TestInputMethodForTesting {
 public:
  struct CursorArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  // The test input method of `view`, set on it the first time.
  static TestInputMethodForTesting of(WebKitWebView* view);

  // A composition shown as `preedit` (started when none was shown).
  void showPreedit(const std::string& preedit) const;
  // The composition ended by committing `text`.
  void commit(const std::string& text) const;
  // The composition ended with nothing committed.
  void cancel() const;
  std::optional<CursorArea> cursorArea() const;

 private:
  explicit TestInputMethodForTesting(void* context) : context_(context) {}
  void* context_;  // the view's input method context; the view holds it
};

}  // namespace norvale
