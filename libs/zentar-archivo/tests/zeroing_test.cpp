// Audio is wiped before its memory goes back: every block freed while a test
// watches is scanned for the samples it fed in, through the sanitizer's free
// hook (the tests skip without a sanitizer).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));
}

#include "zentar/archivo/recording.hpp"
#include "zentar/archivo/transcriber.hpp"
#include "zentar/base/zero.hpp"
#include "zentar/nube/wav.hpp"

namespace {

std::atomic<bool> watching{false};
std::atomic<std::uint32_t> mark{0};
std::atomic<std::size_t> residue{0};

void on_malloc(const volatile void*, std::size_t) {}

void scan(const volatile void* p) {
  if (p == nullptr || !watching.load(std::memory_order_relaxed)) return;
  const std::size_t n = __sanitizer_get_allocated_size(p) / sizeof(std::uint32_t);
  const auto* words = static_cast<const volatile std::uint32_t*>(p);
  std::size_t found = 0;
  for (std::size_t i = 0; i < n; ++i) found += words[i] == mark.load(std::memory_order_relaxed) ? 1 : 0;
  // A stray word can match by chance; audio leaves runs of them.
  if (found > 64) residue.fetch_add(found);
}

bool hooked() {
  static const bool ok = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                         __sanitizer_get_allocated_size != nullptr &&
                         __sanitizer_install_malloc_and_free_hooks(on_malloc, scan) != 0;
  return ok;
}

struct Watch {
  explicit Watch(float sample) {
    mark = std::bit_cast<std::uint32_t>(sample);
    residue = 0;
    watching = true;
  }
  ~Watch() { watching = false; }
};

}  // namespace

namespace {

using namespace zentar::archivo;

TEST(Zeroing, TranscriberWipesItsWindowBuffer) {
  if (!hooked()) GTEST_SKIP() << "needs a sanitizer's free hook";
  const float quiet = 0.00123f;  // below any voice: nothing is sent
  std::vector<float> block(16000 * 10, quiet);
  Watch watch(quiet);
  {
    CloudTranscriber t(std::nullopt, zentar::nube::default_detector());
    const OnProgress go = [](double) { return true; };
    const OnPiece piece = [](std::span<const float>) { return std::optional<std::string>("x"); };
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(t.push(block, go, piece));
    const auto out = std::move(t).finish(go, piece, false);
    EXPECT_DOUBLE_EQ(out.processed, 700.0);
  }
  EXPECT_EQ(residue.load(), 0u);
}

TEST(Zeroing, RecordingWipesItsPacketBuffer) {
  if (!hooked()) GTEST_SKIP() << "needs a sanitizer's free hook";
  const auto dir = std::filesystem::temp_directory_path() / ("archivo-zero-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const float level = 0.25f;  // exactly 8191/32768 after 16-bit PCM
  const auto wav = zentar::nube::wav(std::vector<float>(16000 * 5, level));
  std::ofstream(dir / "a.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  const float decoded = 8191.0f / 32768.0f;
  std::size_t total = 0;
  {
    Watch watch(decoded);
    auto rec = Recording::open(dir / "a.wav");
    ASSERT_TRUE(rec);
    while (auto b = rec->next_block()) {
      if (!*b) break;
      total += (*b)->size();
      EXPECT_EQ((*b)->front(), decoded);
      zentar::base::zero(**b);  // the caller's own part
    }
  }
  EXPECT_EQ(total, 80000u);
  EXPECT_EQ(residue.load(), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
