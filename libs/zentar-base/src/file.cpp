#include "zentar/base/file.hpp"

#include "file_internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

std::expected<std::string, ReadError> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const auto unusable = [&](std::string why) {
    return std::unexpected(ReadError{ReadFailure::Unusable, path.string() + ": " + std::move(why)});
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return std::unexpected(ReadError{ReadFailure::Missing, path.string() + ": " + std::strerror(e)});
    if (e == ELOOP) return unusable("is a link");
    return unusable(std::strerror(e));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return unusable(reason());
  if (!S_ISREG(st.st_mode)) return unusable("is not a regular file");
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) return unusable("is too large");
  // Read straight into the result, so no copy of a secret is left behind;
  // only the size fstat gave is read (our files are replaced by renames,
  // never changed in place).
  std::string content(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unusable(reason());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  return content;
}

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
