// restart_probe <new program>: an application with descriptors left open the
// way a library might, whose asynchronous command "install" moves
// <new program> over this program's file and restarts, as an update does.
// Prints the command's answer.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "zentar/framework/app.hpp"

namespace zf = zentar::framework;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Neither is close-on-exec.
  const int leaked_socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const int leaked_file = ::open("/dev/null", O_RDONLY);
  if (leaked_socket < 0 || leaked_file < 0) return 3;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  zf::App app(zf::AppConfig{"com.example.restart", "Prueba", "1.0.0", {}});
  const std::string replacement = argv[1];
  app.async_command("install", [replacement, self](const zf::Invocation& call) -> zf::CommandResult {
    if (std::rename(replacement.c_str(), self.c_str()) != 0) return std::unexpected(std::string("rename failed"));
    call.app->restart();
    // Still answering after the loop has been told to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return zf::Json("instalada");
  });
  std::jthread caller([app] {
    if (!app.wait_ready(std::chrono::seconds(20))) return;
    app.invoke("main", "install", zf::Json::object(), [](zf::CommandResult r) {
      std::cout << "answered " << (r ? r->dump() : r.error()) << std::endl;
    });
  });
  auto ran = app.run(nullptr, nullptr);
  std::cout << "run returned" << std::endl;
  return ran ? *ran : 1;
}
