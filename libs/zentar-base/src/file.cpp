#include "zentar/base/file.hpp"

#include "file_internal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace zentar::base {

namespace detail {
int (*fsync_call)(int) = ::fsync;
}  // namespace detail

namespace {

// The temporary file: closed and removed unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Closes the descriptor; false (errno set) when the close reported an error.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void renamed() { renamed_ = true; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool renamed_ = false;
};

std::string reason() { return std::strerror(errno); }

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  std::random_device rd;
  TempFile tmp(dir / ("." + path.filename().string() + "." + std::to_string(rd()) + ".tmp"));
  if (tmp.fd() < 0) {
    const std::string why = reason();
    tmp.renamed();  // nothing was created, so nothing of ours is there to remove
    return std::unexpected("cannot create " + tmp.path().string() + ": " + why);
  }
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(tmp.fd(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("cannot write " + tmp.path().string() + ": " + reason());
    }
    done += static_cast<std::size_t>(n);
  }
  if (detail::fsync_call(tmp.fd()) != 0 || !tmp.close())
    return std::unexpected("cannot flush " + tmp.path().string() + ": " + reason());
  if (::rename(tmp.path().c_str(), path.c_str()) != 0)
    return std::unexpected("cannot replace " + path.string() + ": " + reason());
  tmp.renamed();
  // The rename is an entry of the folder: flushed too, or a power loss may
  // bring the old file back.
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return std::unexpected("cannot sync " + dir.string() + ": " + reason());
  const bool synced = detail::fsync_call(folder) == 0;
  const std::string why = synced ? std::string() : reason();
  ::close(folder);
  if (!synced) return std::unexpected("cannot sync " + dir.string() + ": " + why);
  return {};
}

}  // namespace zentar::base
