#pragma once

typedef struct _GMainContext GMainContext;

namespace norvale {

// Makes `context` the calling thread's default main context for this
// object's lifetime, so that GIO and libsoup calls started meanwhile complete
// on it. Does nothing when it already is the default. Stack-only; the thread
// that builds it destroys it.
class ThreadDefaultContext {
 public:
  explicit ThreadDefaultContext(GMainContext* context);
  ~ThreadDefaultContext();
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

 private:
  GMainContext* pushed_ = nullptr;
};

}  // namespace norvale
