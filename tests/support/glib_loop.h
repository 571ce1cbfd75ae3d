#pragma once

// A GLib main loop on a thread of its own, for code that runs its callbacks on a GMainContext
// (the window's main loop in the application).

#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace kalvo::test_support {

class GlibLoopThread {
public:
  GlibLoopThread();
  // Quits the loop and joins its thread; sources still attached are not run.
  ~GlibLoopThread();
  GlibLoopThread(const GlibLoopThread&) = delete;
  GlibLoopThread& operator=(const GlibLoopThread&) = delete;

  // The loop's context, its thread's default context.
  GMainContext* context() const { return context_; }

private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

} // namespace kalvo::test_support
