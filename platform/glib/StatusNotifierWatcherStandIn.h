#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusNodeInfo GDBusNodeInfo;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace norvale {

// Test-only: a status notifier watcher on the test session's private bus.
// Its own connection owns "org.kde.StatusNotifierWatcher"; a worker thread
// records each registered item, forgets an item whose name leaves the bus,
// and reports a host as configured. Destroying it releases the name.
class StatusNotifierWatcherStandIn {
 public:
  explicit StatusNotifierWatcherStandIn(bool host = true);
  ~StatusNotifierWatcherStandIn();
  StatusNotifierWatcherStandIn(const StatusNotifierWatcherStandIn&) = delete;
  StatusNotifierWatcherStandIn& operator=(const StatusNotifierWatcherStandIn&) = delete;

  // The registered items' bus names, in registration order.
  std::vector<std::string> items() const;
  // Announces a host coming or going, as a desktop's panel does.
  void setHost(bool present);

 private:
  struct Registered {
    std::string service;
    unsigned watch = 0;
  };

  void forget(const std::string& service);

  mutable std::mutex lock_;
  bool host_;
  std::vector<Registered> items_;
  GDBusNodeInfo* nodeInfo_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  unsigned registration_ = 0;
  std::thread worker_;
};

}  // namespace norvale
