#include "platform/webkit/WebKitDesktopTesting.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>

#include "platform/glib/GLibTestLoop.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

bool initWebKitDesktopForTesting() {
  setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  return gtk_init_check(nullptr, nullptr);
}

std::string evaluateInMainWorldForTesting(WebKitGtkWebView& view, const std::string& script) {
  struct Pending {
    bool done = false;
    std::string value;
  };
  // Shared with the callback, which may outlive a wait that gave up.
  auto* pending = new Pending;
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(view.widget()), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          pending->value = text ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          pending->value = std::string("error: ") + (error ? error->message : "");
        }
        if (error) g_error_free(error);
        pending->done = true;
      },
      pending);
  if (!iterateDefaultContextUntil([pending] { return pending->done; }, std::chrono::seconds(30)))
    return "error: no answer within 30 s";  // the pending record stays for the late callback
  std::string value = std::move(pending->value);
  delete pending;
  return value;
}

}  // namespace norvale
