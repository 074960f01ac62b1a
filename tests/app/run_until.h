#pragma once

#include <glib.h>

#include <chrono>
#include <thread>

namespace kicklet::testing {

// Runs the default main context until `done` holds; false when the time limit passed first.
template <class Pred>
bool runUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kicklet::testing
