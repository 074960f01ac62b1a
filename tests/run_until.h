#pragma once

#include <glib.h>

#include <chrono>

namespace kicklet::testing {

// Runs the default main context until `done` holds; false when the time limit passed first.
template <class Pred>
bool runUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Runs the main-loop work that is pending now.
inline void drainPending() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace kicklet::testing
