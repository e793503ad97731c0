// instance_probe <runtime dir> [args...]: becomes the running copy and
// reports each second launch on standard output until one passes "stop", or
// hands its arguments to the running copy and prints the reply.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <condition_variable>

#include "zentar/framework/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<std::string> args(argv + 2, argv + argc);
  auto acquired = zentar::framework::SingleInstance::acquire(argv[1], args, "/probe-cwd");
  if (!acquired) {
    std::cout << "error " << acquired.error() << std::endl;
    return 1;
  }
  if (auto* handed = std::get_if<zentar::framework::SingleInstance::HandedOff>(&*acquired)) {
    std::cout << "handed " << handed->reply << std::endl;
    return 0;
  }
  auto& instance = std::get<0>(*acquired);
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  instance->serve([&](std::vector<std::string> got, std::string cwd) {
    std::string joined;
    for (const auto& a : got) joined += (joined.empty() ? "" : " ") + a;
    std::cout << "got " << joined << " in " << cwd << std::endl;
    std::lock_guard lock(m);
    if (!got.empty() && got[0] == "stop") stop = true;
    cv.notify_all();
    return "recibido: " + joined;
  });
  std::cout << "primary" << std::endl;
  std::unique_lock lock(m);
  cv.wait_for(lock, std::chrono::seconds(60), [&] { return stop; });
  return stop ? 0 : 3;
}
