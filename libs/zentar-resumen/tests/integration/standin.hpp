#pragma once
// What the integration tests of the summaries share.
#include <chrono>
#include <string>
#include <thread>

#include "zentar/resumen/server.hpp"
#include "zentar/test_support/llm_standin.hpp"

namespace zentar::resumen {

// Polls every 10 ms instead of 500 ms.
inline StartOptions fast() {
  StartOptions o;
  o.poll_interval = std::chrono::milliseconds(10);
  return o;
}

// Waits (bounded, 30 s) until the stand-in has logged `n` entries of a kind.
inline bool wait_for_log(const test_support::LlmComponent& c, const std::string& kind, std::size_t n) {
  for (int i = 0; i < 3000; ++i) {
    if (c.log(kind).size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace zentar::resumen
