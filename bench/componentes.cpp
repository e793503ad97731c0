// Downloading a 200 MB component from the stand-in product server on
// loopback, its digest computed while it streams, against the curl command
// line fetching the same file in the same run. "peak_rss_growth_MiB" shows
// that the body is never held whole.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "zentar/base/process.hpp"
#include "zentar/desktop/componentes/componentes.hpp"
#include "zentar/test_support/files.hpp"
#include "zentar/test_support/product_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zentar;
using namespace std::chrono_literals;

constexpr std::size_t kSize = 200u * 1024 * 1024;

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

struct Fixture {
  test_support::TempDir tmp;
  test_support::ProductServer server;
  std::string sha;
  fs::path served;
  Fixture() {
    served = tmp.path() / "componente.bin";
    std::ofstream out(served, std::ios::binary);
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> block(1 << 17);
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    for (std::size_t done = 0; done < kSize; done += block.size() * 8) {
      for (auto& v : block) v = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
      crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(block.data()), block.size() * 8);
    }
    unsigned char d[32];
    crypto_hash_sha256_final(&st, d);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    sha = hex;
    server.serve_file("/descargas/c/" + sha, served);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ComponentDownload(benchmark::State& state) {
  Fixture& f = fixture();
  ::setenv("XDG_DATA_HOME", (f.tmp.path() / "data").c_str(), 1);
  framework::App app(framework::AppConfig{"com.zentar.bench", "Quenlar", "0.1.2", {}});
  desktop::componentes::Config c;
  c.api_base = f.server.base();
  app.manage<desktop::componentes::Components>(std::make_shared<desktop::componentes::Components>(c));
  const fs::path dir = f.tmp.path() / "store" / "1";
  const long before = peak_rss_kib();
  for (auto _ : state) {
    fs::remove_all(dir);
    auto r = desktop::componentes::download(app, "bench", {{"componente.bin", kSize, f.sha, false}}, dir);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
}
BENCHMARK(BM_ComponentDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlCommandLine(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path out = f.tmp.path() / "curl.bin";
  for (auto _ : state) {
    auto child = base::process::Child::spawn(
        {"curl", {"-s", "-f", "-o", out.string(), f.server.url("/descargas/c/" + f.sha)}, std::nullopt, std::nullopt,
         base::process::Output::Null, base::process::Output::Null});
    if (!child) {
      state.SkipWithError(child.error().c_str());
      break;
    }
    auto status = child->wait_for(120s);
    if (!status || !status->success()) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
