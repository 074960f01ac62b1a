#include "main_loop.h"

#include "diagnostics.h"

namespace kicklet {

namespace {
gboolean runOnce(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (...) {
    // No exception may cross into GLib.
    writeDiagnostic("Unhandled failure: ", describe(std::current_exception()));
  }
  return G_SOURCE_REMOVE;
}
void deleteFn(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void invokeOnMain(std::function<void()> fn, int priority) {
  // Always queued as a source: g_main_context_invoke would run it right here, on the calling
  // thread, whenever no thread holds the main context at that moment.
  g_idle_add_full(priority, runOnce, new std::function<void()>(std::move(fn)), deleteFn);
}

void detail::PromiseBase::reportUnawaitedFailure() {
  writeDiagnostic("Unhandled failure: ", describe(error));
}

SerialWorker::SerialWorker() {
  thread_ = std::thread([this] {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  });
}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> h) {
  auto* handle = new std::coroutine_handle<>(h);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(duration.count()),
      [](gpointer data) -> gboolean {
        static_cast<std::coroutine_handle<>*>(data)->resume();
        return G_SOURCE_REMOVE;
      },
      handle, [](gpointer data) { delete static_cast<std::coroutine_handle<>*>(data); });
}

}  // namespace kicklet
