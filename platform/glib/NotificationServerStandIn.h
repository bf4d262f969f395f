#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusNodeInfo GDBusNodeInfo;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace norvale {

// Test-only: a notification server on the test session's private bus. Its
// own connection owns "org.freedesktop.Notifications"; a worker thread
// records each Notify and CloseNotification. A hanging server never answers
// Notify.
class NotificationServerStandIn {
 public:
  struct Posted {
    std::string appName;
    std::string summary;
    std::string body;
    bool suppressSound = false;
    std::string desktopEntry;
    std::uint32_t id = 0;
  };

  explicit NotificationServerStandIn(bool hangs = false);
  ~NotificationServerStandIn();
  NotificationServerStandIn(const NotificationServerStandIn&) = delete;
  NotificationServerStandIn& operator=(const NotificationServerStandIn&) = delete;

  std::vector<Posted> posted() const;
  std::vector<std::uint32_t> closed() const;

 private:
  bool hangs_;
  mutable std::mutex lock_;
  std::vector<Posted> posted_;
  std::vector<std::uint32_t> closed_;
  std::vector<GDBusMethodInvocation*> unanswered_;
  GDBusNodeInfo* nodeInfo_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  unsigned registration_ = 0;
  std::thread worker_;
};

}  // namespace norvale
