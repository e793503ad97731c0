#pragma once
// One running copy per user: a lock file and a Unix socket in a folder only
// the user can enter (under the runtime folder). A second launch hands its
// arguments and working folder to the running copy and gets its reply.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zentar::framework {

class SingleInstance {
 public:
  // Called on the listener thread for each second launch; the text returned
  // goes back to it.
  using Handler = std::function<std::string(std::vector<std::string> args, std::string cwd)>;

  struct HandedOff {
    std::string reply;
  };
  using Acquired = std::variant<std::unique_ptr<SingleInstance>, HandedOff>;

  // Becomes the running copy (the first alternative), or hands `args` and
  // `cwd` to the running copy and waits up to `reply_wait` for its answer.
  // Peers of another user are refused both ways.
  static std::expected<Acquired, std::string> acquire(const std::filesystem::path& runtime_dir,
                                                      const std::vector<std::string>& args, const std::string& cwd,
                                                      std::chrono::milliseconds reply_wait = std::chrono::seconds(30));

  // Starts answering second launches. Once only.
  void serve(Handler handler);
  // Stops answering, removes the socket and releases the lock.
  ~SingleInstance();

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  struct State;

 private:
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zentar::framework
