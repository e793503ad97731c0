// A finished transcript or summary as text: rendered with names and times,
// copied, or saved as a file of the user's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "grabacion_internal.hpp"
#include "zentar/archivo/recording.hpp"
#include "zentar/base/unicode.hpp"

namespace zentar::desktop::grabacion {

// Paragraphs are joined by one blank line, with none before the first or after the last. Each
// paragraph may get a "[clock]" prefix and then a speaker label. Speaker index s takes names[s]
// with white space trimmed. An index past the end of names, or a name that trims to nothing, falls
// back to "Hablante s+1"; for example, speaker 1 with names {"Juez", " "} gives "Hablante 2: ". A
// paragraph with no speaker gets no label at all.
std::string render(std::span<const Paragraph> paragraphs, std::span<const std::string> names, bool times) {
  std::string out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const auto& p = paragraphs[i];
    if (i > 0) out += "\n\n";
    if (times) out += "[" + archivo::clock(p.start) + "] ";
    if (p.speaker) {
      const std::size_t s = *p.speaker;
      // Checking the index before names[s] keeps a short or empty names list from being read out
      // of range.
      const std::string_view name = s < names.size() ? base::unicode::trim(names[s]) : std::string_view();
      if (!name.empty())
        out.append(name).append(": ");
      else
        out += "Hablante " + std::to_string(s + 1) + ": ";
    }
    out += p.text;
  }
  return out;
}

// Three fixed bytes (the tests call them a byte-order mark) come first, then each lone \n becomes
// \r\n. A \n already preceded by \r is left alone, so "a\r\nb\n" becomes "a\r\nb\r\n" and never
// gets a doubled \r.
std::string export_bytes(std::string_view text) {
  std::string out = "\xEF\xBB\xBF";
  // This room allows for one added \r per 16 input bytes; denser line ends only make the string
  // grow.
  out.reserve(3 + text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// The bytes go to a temporary file in the same directory as path, which is synced, closed and then
// renamed over path, so the name points either to the old file or to the whole new one. Keeping
// the temporary in the same directory keeps the rename on one file system. A bare file name uses
// the current directory.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // A short name of its own: the chosen name may already be as long as a
  // name can be.
  std::string tmp = (dir / ".quenlar-XXXXXX").string();
  // The replaced file keeps its permissions; a new one is an ordinary
  // document of the user's (mkostemp makes 0600).
  mode_t mode = 0644;
  // Permission bits are kept only from a regular file. A missing path, or a directory at path,
  // leaves 0644; masking with 0777 drops the type bits and the special bits.
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
  // mkostemp rewrites the XXXXXX in tmp in place, so tmp must stay a mutable string: unlink and
  // rename later use the name it chose. O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // This is for failures once the temporary exists: it closes and removes it so nothing is left
  // behind. errno is passed in because close and unlink may change it.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::string(std::strerror(err)));
  };
  // The mode is set on the descriptor before any data is written, so the file already has its
  // final permissions when it appears under path.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  std::size_t written = 0;
  // A write may take fewer bytes than asked, so the loop moves on by n until every byte is
  // written; EINTR just retries.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // Syncing before the rename means a crash cannot leave path naming a file whose data never
  // reached the disk.
  if (::fsync(fd) != 0) return fail(errno);
  // A failing close is handled apart from fail, because the descriptor is already released and
  // must not be closed again.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(std::string(std::strerror(err)));
  }
  // Renaming onto a directory fails here, and the temporary is then removed. A missing parent
  // directory fails earlier, at mkostemp.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(std::string(std::strerror(err)));
  }
  return {};
}

// Only the exact key "resumen" selects the summary, which is copied under its lock. Any other key,
// including "" or "Resumen", renders the transcript. Rendering runs inside with_result, so the
// result mutex is held for the whole read and a wipe cannot empty the paragraphs mid-render.
std::expected<std::string, std::string> text_of(const framework::App& app, std::string_view which,
                                                std::span<const std::string> names, bool times) {
  auto& r = recordings(app);
  if (which == "resumen") {
    auto text = Slots::copy_text(r);
    if (!text) return std::unexpected(std::string(NO_SUMMARY));
    return std::move(*text);
  }
  return Slots::with_result(r, [&](const std::optional<Done>& done) -> std::expected<std::string, std::string> {
    if (!done) return std::unexpected(std::string(NO_TRANSCRIPT));
    return render(done->paragraphs, names, times);
  });
}

std::expected<std::string, std::string> recording_text(const framework::App& app, std::string_view which,
                                                       std::span<const std::string> names, bool times) {
  return text_of(app, which, names, times);
}

std::expected<void, std::string> save_recording(const framework::App& app, const std::filesystem::path& path,
                                                std::string_view which, std::span<const std::string> names,
                                                bool times) {
  auto text = text_of(app, which, names, times);
  if (!text) return std::unexpected(text.error());
  auto bytes = export_bytes(*text);
  // The rendered text and the file bytes are each zeroed as soon as the next step no longer needs
  // them.
  base::zero(*text);
  auto written = replace_file(path, bytes);
  base::zero(bytes);
  // The system's message follows SAVE_FAILED; the integration test expects "No se pudo guardar: No
  // such file or directory".
  if (!written) return std::unexpected(std::string(SAVE_FAILED) + written.error());
  return {};
}

std::expected<void, std::string> write_recording(const framework::App& app, std::string_view which,
                                                 std::span<const std::string> names, bool times) {
  auto text = text_of(app, which, names, times);
  if (!text) return std::unexpected(text.error());
  std::vector<std::string> pieces;
  std::size_t from = 0;
  // The text is split on "\n\n", giving one piece per rendered paragraph, and the last piece is
  // taken when no separator remains. For example, "a\n\nb" gives {"a", "b"} and an empty text
  // gives one empty piece.
  while (true) {
    const auto at = text->find("\n\n", from);
    pieces.emplace_back(text->substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 2;
  }
  base::zero(*text);
  send_long(app, std::move(pieces));
  return {};
}

// With no transcript the count is 0; otherwise it is speaker_count of the paragraphs, read under
// the result lock.
std::uint64_t recording_speakers(const framework::App& app) {
  return Slots::with_result(recordings(app), [](const std::optional<Done>& done) -> std::uint64_t {
    return done ? speaker_count(done->paragraphs) : 0;
  });
}

}  // namespace zentar::desktop::grabacion
