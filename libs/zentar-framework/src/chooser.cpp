/*
 * Builds command lines for the zenity and kdialog file choosers and runs whichever one is found on
 * PATH, returning what the person picked. open and save each build both argument lists, then hand
 * them to run. run prefers zenity and spawns the program with its stdout piped. It reads the
 * output in 100 ms slices so a shutdown is noticed, then waits for the program to exit. running_
 * and stopping_, both guarded by mutex_, link every run to stop: stop raises the flag and waits
 * for the count to reach zero. desktop_chooser returns null when neither a DISPLAY nor a
 * WAYLAND_DISPLAY variable is set.
 */
#include "zentar/framework/chooser.hpp"

#include <chrono>

#include "zentar/base/process.hpp"

namespace zentar::framework {

namespace {

// A path given as a positional argument must never read as an option.
std::string positional(const std::filesystem::path& p) {
  // An absolute path never starts with '-', so only relative paths are changed, e.g. "-notes"
  // becomes "./-notes".
  const std::string s = p.string();
  return s.starts_with("-") ? "./" + s : s;
}

// Builds glob patterns from extensions, e.g. {"png","jpg"} gives "*.png *.jpg", and "*" stays "*";
// a filter with no extensions gives "*".
std::string patterns(const DialogFilter& filter) {
  std::string out;
  for (const auto& ext : filter.extensions) out += (out.empty() ? "" : " ") + (ext == "*" ? "*" : "*." + ext);
  return out.empty() ? "*" : out;
}

void zenity_filters(std::vector<std::string>& args, const std::vector<DialogFilter>& filters) {
  // zenity wants "Name | patterns"; an unnamed filter uses its patterns as the name, e.g. "*.png |
  // *.png".
  for (const auto& f : filters) args.push_back("--file-filter=" + (f.name.empty() ? patterns(f) : f.name) + " | " + patterns(f));
}

// kdialog takes every filter in one argument, one per line, e.g. "Images (*.png *.jpg)"; no
// filters gives an empty string, so callers only call it with a non-empty list.
std::string kdialog_filter(const std::vector<DialogFilter>& filters) {
  std::string out;
  for (const auto& f : filters)
    out += (out.empty() ? "" : "\n") + (f.name.empty() ? patterns(f) : f.name) + " (" + patterns(f) + ")";
  return out;
}

// Empty lines are dropped, so "a\n\nb\n" gives {a, b}, and a trailing newline adds no empty path.
std::vector<std::filesystem::path> split_lines(const std::string& text) {
  std::vector<std::filesystem::path> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl > at) out.emplace_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

}  // namespace

// zenity takes each option as one "--name=value" argument. kdialog takes separate arguments: its
// mode option must be followed by the starting path as a positional argument.
std::vector<std::string> chooser_arguments(ChooserKind kind, const OpenDialogOptions& o) {
  std::vector<std::string> args;
  if (kind == ChooserKind::Zenity) {
    args.push_back("--file-selection");
    if (!o.title.empty()) args.push_back("--title=" + o.title);
    if (o.directory) args.push_back("--directory");
    if (o.multiple) {
      args.push_back("--multiple");
      // A newline separator lets split_lines break a multiple selection into paths.
      args.push_back("--separator=\n");
    }
    // A trailing slash opens the folder itself rather than selecting it.
    if (o.default_path) args.push_back("--filename=" + o.default_path->string() + (o.directory ? "/" : ""));
    zenity_filters(args, o.filters);
    return args;
  }
  if (!o.title.empty()) args.insert(args.end(), {"--title", o.title});
  // Multiple selection is asked of kdialog only for files; --separate-output makes it print one
  // path per line.
  if (o.multiple && !o.directory) args.insert(args.end(), {"--multiple", "--separate-output"});
  args.push_back(o.directory ? "--getexistingdirectory" : "--getopenfilename");
  // With no default path, kdialog starts in the working folder.
  args.push_back(o.default_path ? positional(*o.default_path) : ".");
  // Filters are not passed in folder mode.
  if (!o.directory && !o.filters.empty()) args.push_back(kdialog_filter(o.filters));
  return args;
}

std::vector<std::string> chooser_arguments(ChooserKind kind, const SaveDialogOptions& o) {
  // The start path joins the default folder and the proposed name, e.g. "/home/u/docs" and "a.txt"
  // give "/home/u/docs/a.txt"; with no folder it is just "a.txt".
  std::filesystem::path start = o.default_path.value_or(std::filesystem::path());
  if (!o.proposed_name.empty()) start = start.empty() ? std::filesystem::path(o.proposed_name) : start / o.proposed_name;
  std::vector<std::string> args;
  if (kind == ChooserKind::Zenity) {
    args.insert(args.end(), {"--file-selection", "--save", "--confirm-overwrite"});
    if (!o.title.empty()) args.push_back("--title=" + o.title);
    if (!start.empty()) args.push_back("--filename=" + start.string());
    zenity_filters(args, o.filters);
    return args;
  }
  if (!o.title.empty()) args.insert(args.end(), {"--title", o.title});
  args.push_back("--getsavefilename");
  args.push_back(start.empty() ? "." : positional(start));
  if (!o.filters.empty()) args.push_back(kdialog_filter(o.filters));
  return args;
}

// Three outcomes: an error string when no chooser exists or it fails; an empty optional when the
// person cancels or stop was called; otherwise the raw stdout text.
std::expected<std::optional<std::string>, std::string> NativeChooser::run(const std::vector<std::string>& zenity,
                                                                          const std::vector<std::string>& kdialog) {
  base::process::Command command;
  // zenity wins when both programs are installed.
  if (auto z = find_program("zenity", env_)) {
    command.program = z->string();
    command.args = zenity;
  } else if (auto k = find_program("kdialog", env_)) {
    command.program = k->string();
    command.args = kdialog;
  } else {
    return std::unexpected(std::string(kNoChooser));
  }
  command.stdout_to = base::process::Output::Pipe;
  {
    // Testing stopping_ and counting this run under one lock means stop either sees this run
    // counted or this run sees the flag and never spawns.
    std::lock_guard lock(mutex_);
    if (stopping_) return std::optional<std::string>{};
    ++running_;
  }
  // The guard undoes the count on every return below, including the kill paths, and wakes a stop
  // that is waiting.
  struct Done {
    NativeChooser& self;
    ~Done() {
      std::lock_guard lock(self.mutex_);
      --self.running_;
      self.idle_.notify_all();
    }
  } done{*this};

  auto child = base::process::Child::spawn(command);
  if (!child) return std::unexpected(std::string(kChooserFailed));
  auto out = child->take_stdout();
  std::string chosen;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        child->kill_and_wait();
        return std::optional<std::string>{};
      }
    }
    // Short reads only so that a shutdown is seen; the person has no deadline.
    auto some = out.read_some(std::chrono::milliseconds(100));
    // An empty read means the chooser closed its output; any error other than "timed out" also
    // ends reading.
    if (some && some->empty()) break;
    if (some) chosen += *some;
    else if (some.error() != "timed out") break;
  }
  // The chooser closed its output: it is ending.
  std::optional<base::process::ExitStatus> status;
  // Waiting for the exit is also sliced, so a stop during a slow exit still kills the child.
  while (!(status = child->wait_for(std::chrono::milliseconds(100)))) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      child->kill_and_wait();
      return std::optional<std::string>{};
    }
  }
  // Exit code 1 is taken as a cancel, not a failure.
  if (status->code == 1) return std::optional<std::string>{};
  if (!status->success()) return std::unexpected(std::string(kChooserFailed));
  return std::optional<std::string>(std::move(chosen));
}

std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> NativeChooser::open(
    const OpenDialogOptions& options) {
  auto out = run(chooser_arguments(ChooserKind::Zenity, options), chooser_arguments(ChooserKind::Kdialog, options));
  if (!out) return std::unexpected(out.error());
  if (!*out) return std::optional<std::vector<std::filesystem::path>>{};
  auto paths = split_lines(**out);
  if (paths.empty()) return std::optional<std::vector<std::filesystem::path>>{};
  // Without multiple selection only the first path is kept.
  if (!options.multiple) paths.resize(1);
  return std::optional<std::vector<std::filesystem::path>>(std::move(paths));
}

std::expected<std::optional<std::filesystem::path>, std::string> NativeChooser::save(const SaveDialogOptions& options) {
  auto out = run(chooser_arguments(ChooserKind::Zenity, options), chooser_arguments(ChooserKind::Kdialog, options));
  if (!out) return std::unexpected(out.error());
  if (!*out) return std::optional<std::filesystem::path>{};
  auto paths = split_lines(**out);
  if (paths.empty()) return std::optional<std::filesystem::path>{};
  // Only the first line of the output is used.
  return std::optional<std::filesystem::path>(paths.front());
}

void NativeChooser::stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  // Each open chooser sees the flag within one short read and is killed.
  idle_.wait_for(lock, std::chrono::seconds(10), [&] { return running_ == 0; });
}

std::shared_ptr<NativeChooser> desktop_chooser(EnvLookup env) {
  // Callers must handle null when no display variable is present.
  if (!env("DISPLAY") && !env("WAYLAND_DISPLAY")) return nullptr;
  return std::make_shared<NativeChooser>(std::move(env));
}

}  // namespace zentar::framework
