#pragma once

// The bridge between blocking work and the GLib main context. Page operations are C++20
// coroutines (Task) that run on the UI thread; their awaiters run work elsewhere and resume
// the coroutine on the main context.

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace kicklet {

// Runs `fn` on the main context's thread (the UI thread), at the given priority.
void invokeOnMain(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT);

// An eagerly started coroutine. Awaiting it waits for its result (or rethrows its failure);
// dropping it lets it run on to its end by itself. A failure nobody awaits is written as a
// diagnostic line, like an unhandled error.
template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool detached = false;
  bool awaited = false;

  std::suspend_never initial_suspend() noexcept { return {}; }
  void unhandled_exception() { error = std::current_exception(); }
  void reportUnawaitedFailure();

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      PromiseBase& p = h.promise();
      if (p.continuation) return p.continuation;
      if (p.detached) {
        if (p.error) p.reportUnawaitedFailure();
        h.destroy();
      }
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  void return_value(T v) { value = std::move(v); }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  void return_void() {}
};

}  // namespace detail

template <class T>
class Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  explicit Task(Handle h) : handle_(h) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (!handle_) return;
    if (handle_.done()) {
      if (handle_.promise().error && !handle_.promise().awaited) {
        handle_.promise().reportUnawaitedFailure();
      }
      handle_.destroy();
    } else {
      handle_.promise().detached = true;
    }
  }

  bool done() const { return !handle_ || handle_.done(); }

  bool await_ready() const noexcept { return handle_.done(); }
  void await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
  }
  T await_resume() {
    auto& p = handle_.promise();
    p.awaited = true;
    if (p.error) std::rethrow_exception(p.error);
    if constexpr (!std::is_void_v<T>) return std::move(*p.value);
  }

 private:
  Handle handle_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// Result slot shared by a worker and the awaiting coroutine.
template <class T>
struct Outcome {
  std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
  std::exception_ptr error;

  template <class Fn>
  void run(Fn& fn) {
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
      } else {
        value = fn();
      }
    } catch (...) {
      error = std::current_exception();
    }
  }
  T take() {
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }
};
}  // namespace detail

// Runs blocking work on a background thread; resumes on the main context with its result.
//
// g++ 12 may move a temporary that lives across a co_await bit by bit, which breaks objects
// that point into themselves (short std::string). So name the work before awaiting it:
//   auto work = [path] { ... };  co_await inBackground(std::move(work));
// and likewise start a Task in a statement of its own before awaiting it when its arguments
// are such objects.
template <class Fn>
auto inBackground(Fn fn) {
  using T = std::invoke_result_t<Fn&>;
  struct Awaiter {
    Fn fn;
    std::shared_ptr<detail::Outcome<T>> outcome = std::make_shared<detail::Outcome<T>>();
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      std::thread([fn = std::move(fn), outcome = outcome, h]() mutable {
        outcome->run(fn);
        invokeOnMain([h] { h.resume(); });
      }).detach();
    }
    T await_resume() { return outcome->take(); }
  };
  return Awaiter{std::move(fn)};
}

// One thread that runs its jobs one after another, in the order given; the store's
// operations use it so that they keep their order.
class SerialWorker {
 public:
  SerialWorker();
  ~SerialWorker();
  void post(std::function<void()> job);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// Runs blocking work on a serial worker; resumes on the main context with its result.
template <class Fn>
auto onWorker(SerialWorker& worker, Fn fn) {
  using T = std::invoke_result_t<Fn&>;
  struct Awaiter {
    SerialWorker& worker;
    Fn fn;
    std::shared_ptr<detail::Outcome<T>> outcome = std::make_shared<detail::Outcome<T>>();
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      worker.post([fn = std::move(fn), outcome = outcome, h]() mutable {
        outcome->run(fn);
        invokeOnMain([h] { h.resume(); });
      });
    }
    T await_resume() { return outcome->take(); }
  };
  return Awaiter{worker, std::move(fn)};
}

// Resumes on the main context after the given time.
struct SleepAwaiter {
  std::chrono::milliseconds duration;
  bool await_ready() const noexcept { return duration.count() <= 0; }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() const noexcept {}
};
inline SleepAwaiter sleepFor(std::chrono::milliseconds duration) { return {duration}; }

// A value that a callback on the UI thread provides later, such as a dialog's answer. The
// awaiting coroutine resumes from the main loop, not from inside the callback.
template <class T>
class Completion {
 public:
  void resolve(T value) const {
    if (state_->value) return;
    state_->value = std::move(value);
    if (auto waiter = std::exchange(state_->waiter, {})) invokeOnMain([waiter] { waiter.resume(); });
  }
  bool await_ready() const noexcept { return state_->value.has_value(); }
  void await_suspend(std::coroutine_handle<> h) const { state_->waiter = h; }
  T await_resume() const { return *state_->value; }

 private:
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiter;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Owned by a page; operations keep a Liveness and check it after every wait, so that they
// touch nothing once the page has gone.
class Lifetime {
 public:
  class Liveness {
   public:
    explicit operator bool() const { return !token_.expired(); }

   private:
    friend class Lifetime;
    explicit Liveness(std::weak_ptr<int> token) : token_(std::move(token)) {}
    std::weak_ptr<int> token_;
  };

  Liveness watch() const { return Liveness(token_); }
  void end() { token_.reset(); }

 private:
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
};

}  // namespace kicklet
