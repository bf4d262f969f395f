/*
 * Defines a GObject input method context that a test drives by hand, and the handle that drives
 * it. The handle has no state of its own: the preedit text, the composing flag and the last cursor
 * area live in the context, so handles made for the same view share them. Showing, committing or
 * cancelling first changes the stored text and then emits signals, and the engine reads the text
 * back through the preedit callback.
 */
#include "platform/webkit/TestInputMethodForTesting.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/glib/GObjectPtr.h"

namespace {

// GObject allocates this struct as zeroed memory and runs no C++ constructors or destructors, so
// the string and the optional are held by pointer and made and deleted by hand.
struct NorvaleTestInputMethod {
  WebKitInputMethodContext parent;
  std::string* preedit;  // created in init, deleted in finalize
  bool composing;
  std::optional<norvale::TestInputMethodForTesting::CursorArea>* area;
};
struct NorvaleTestInputMethodClass {
  WebKitInputMethodContextClass parent;
};

}  // namespace

G_DEFINE_TYPE(NorvaleTestInputMethod, norvale_test_input_method, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

static void norvale_test_input_method_init(NorvaleTestInputMethod* self) {
  self->preedit = new std::string();
  self->composing = false;
  self->area = new std::optional<norvale::TestInputMethodForTesting::CursorArea>();
}

static void norvaleTestInputMethodFinalize(GObject* object) {
  auto* self = reinterpret_cast<NorvaleTestInputMethod*>(object);
  delete self->preedit;
  delete self->area;
  // The parent's finalize comes last because it continues the teardown of the instance these
  // members were read from.
  G_OBJECT_CLASS(norvale_test_input_method_parent_class)->finalize(object);
}

static void norvaleTestInputMethodPreedit(WebKitInputMethodContext* context, gchar** text,
                                          GList** underlines, guint* cursor) {
  const std::string& preedit = *reinterpret_cast<NorvaleTestInputMethod*>(context)->preedit;
  if (text) *text = g_strdup(preedit.c_str());  // the engine takes it over
  if (underlines) *underlines = nullptr;
  // The cursor sits at the end of the text and counts characters, not bytes: for "é", two bytes in
  // UTF-8, it is 1.
  if (cursor) *cursor = static_cast<guint>(g_utf8_strlen(preedit.c_str(), -1));
}

static gboolean norvaleTestInputMethodFilter(WebKitInputMethodContext*, GdkEventKey*) {
  // FALSE says the key was not consumed, so the engine goes on handling it.
  return FALSE;
}

static void norvaleTestInputMethodCursorArea(WebKitInputMethodContext* context, int x, int y,
                                             int width, int height) {
  *reinterpret_cast<NorvaleTestInputMethod*>(context)->area =
      norvale::TestInputMethodForTesting::CursorArea{x, y, width, height};
}

static void norvale_test_input_method_class_init(NorvaleTestInputMethodClass* type) {
  G_OBJECT_CLASS(type)->finalize = norvaleTestInputMethodFinalize;
  auto* context = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(type);
  context->get_preedit = norvaleTestInputMethodPreedit;
  context->filter_key_event = norvaleTestInputMethodFilter;
  context->notify_cursor_area = norvaleTestInputMethodCursorArea;
}

namespace norvale {

namespace {

NorvaleTestInputMethod* method(void* context) {
  return reinterpret_cast<NorvaleTestInputMethod*>(context);
}

}  // namespace

TestInputMethodForTesting TestInputMethodForTesting::of(WebKitWebView* view) {
  WebKitInputMethodContext* context = webkit_web_view_get_input_method_context(view);
  // The exact type is compared, so a view's ordinary context is replaced once, while a later call
  // finds the test context and keeps its composition and cursor area.
  if (!context || G_TYPE_FROM_INSTANCE(context) != norvale_test_input_method_get_type()) {
    auto created = GObjectPtr<WebKitInputMethodContext>::adopt(
        WEBKIT_INPUT_METHOD_CONTEXT(g_object_new(norvale_test_input_method_get_type(), nullptr)));
    webkit_web_view_set_input_method_context(view, created.get());
    context = created.get();  // the view holds it now
  }
  return TestInputMethodForTesting(context);
}

void TestInputMethodForTesting::showPreedit(const std::string& preedit) const {
  NorvaleTestInputMethod* self = method(context_);
  *self->preedit = preedit;
  // The start is announced once per composition: showing "a" and then "ab" emits started, changed,
  // changed.
  if (!self->composing) g_signal_emit_by_name(context_, "preedit-started");
  self->composing = true;
  g_signal_emit_by_name(context_, "preedit-changed");
}

void TestInputMethodForTesting::commit(const std::string& text) const {
  NorvaleTestInputMethod* self = method(context_);
  // Cleared before the signals, so that a listener asking for the preedit during them gets empty
  // text and not the text being committed.
  self->preedit->clear();
  g_signal_emit_by_name(context_, "committed", text.c_str());
  g_signal_emit_by_name(context_, "preedit-changed");
  g_signal_emit_by_name(context_, "preedit-finished");
  // The next showPreedit() then announces a new composition.
  self->composing = false;
}

void TestInputMethodForTesting::cancel() const {
  NorvaleTestInputMethod* self = method(context_);
  // As in commit(), the text is emptied first, but no "committed" signal goes out.
  self->preedit->clear();
  g_signal_emit_by_name(context_, "preedit-changed");
  g_signal_emit_by_name(context_, "preedit-finished");
  self->composing = false;
}

std::optional<TestInputMethodForTesting::CursorArea> TestInputMethodForTesting::cursorArea() const {
  // Empty until the engine has reported a cursor area to this context.
  return *method(context_)->area;
}

}  // namespace norvale
