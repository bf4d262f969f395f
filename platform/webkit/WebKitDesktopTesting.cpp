/*
 * Prepares a process for real web views, runs scripts in their pages and reads /proc for their web
 * processes and memory use. The setup has to come before any view is made, since it opens the
 * display. The ids found among this process's children can be passed on to the memory reader.
 */
#include "platform/webkit/WebKitDesktopTesting.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

bool initWebKitDesktopForTesting() {
  // The variables are set before GTK starts, because GDK reads its backend choice when it opens
  // the display and child processes inherit the environment. The final 1 overwrites values already
  // set.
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
        GErrorPtr error;
        auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), result, error.out()));
        if (value) {
          auto text = GCharPtr::adopt(jsc_value_to_string(value.get()));
          pending->value = text ? text.get() : "";
        } else {
          pending->value = std::string("error: ") + (error ? error->message : "");
        }
        pending->done = true;
      },
      pending);
  if (!iterateDefaultContextUntil([pending] { return pending->done; }, std::chrono::seconds(30)))
    return "error: no answer within 30 s";  // the pending record stays for the late callback
  // The callback has run by now, so nothing else refers to the record and it can be freed.
  std::string value = std::move(pending->value);
  delete pending;
  return value;
}

std::set<int> webProcessesForTesting() {
  std::set<int> found;
  std::error_code error;
  // Linux lists children per thread, so each thread's list is read, not just the main one's. If
  // the directory cannot be opened, the set stays empty.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream children(task.path() / "children");
    int pid = 0;
    while (children >> pid) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      // The kernel cuts a process name in comm to 15 characters, so "WebKitWebProcess", which has
      // 16, appears without its last letter.
      if (name.rfind("WebKitWebProces", 0) == 0) found.insert(pid);
    }
  }
  return found;
}

long smapsRollupKiBForTesting(int pid, std::string_view name) {
  std::ifstream text("/proc/" + std::to_string(pid) + "/smaps_rollup");
  // The colon keeps "Pss" from matching a longer name such as "Pss_Anon". For "Pss:   123 kB",
  // stol skips the spaces, stops at " kB" and gives 123.
  const std::string prefix = std::string(name) + ":";
  std::string line;
  while (std::getline(text, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  // A file that could not be opened also ends here, as its first read fails.
  return -1;
}

}  // namespace norvale
