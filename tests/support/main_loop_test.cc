#include "support/main_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kicklet {
namespace {

// Runs the default main context until `done` is set.
void runUntil(const bool& done) {
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

Task<int> addInBackground(int a, int b) {
  const std::thread::id ui = std::this_thread::get_id();
  const int sum = co_await inBackground([=] {
    EXPECT_NE(std::this_thread::get_id(), ui);
    return a + b;
  });
  EXPECT_EQ(std::this_thread::get_id(), ui);  // resumed on the main context
  co_return sum;
}

TEST(MainLoop, TasksAwaitBackgroundWorkAndEachOther) {
  bool done = false;
  int result = 0;
  auto outer = [&]() -> Task<> {
    result = co_await addInBackground(2, 3);
    co_await sleepFor(std::chrono::milliseconds(10));
    done = true;
  };
  Task<> t = outer();
  runUntil(done);
  EXPECT_EQ(result, 5);
}

TEST(MainLoop, FailuresReachTheAwaiter) {
  bool done = false;
  std::string caught;
  auto op = [&]() -> Task<> {
    try {
      co_await inBackground([]() -> int { throw std::runtime_error("boom"); });
    } catch (const std::exception& e) {
      caught = e.what();
    }
    done = true;
  };
  op();  // dropped at once: runs on to its end by itself
  runUntil(done);
  EXPECT_EQ(caught, "boom");
}

TEST(MainLoop, SerialWorkerKeepsOrder) {
  SerialWorker worker;
  std::vector<int> order;
  bool done = false;
  auto op = [&](int i, bool last) -> Task<> {
    co_await onWorker(worker, [&order, i] { order.push_back(i); });
    if (last) done = true;
  };
  for (int i = 0; i < 5; ++i) op(i, i == 4);
  runUntil(done);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MainLoop, LivenessEndsWithItsLifetime) {
  auto lifetime = std::make_unique<Lifetime>();
  const Lifetime::Liveness alive = lifetime->watch();
  EXPECT_TRUE(alive);
  lifetime.reset();
  EXPECT_FALSE(alive);
}

}  // namespace
}  // namespace kicklet
