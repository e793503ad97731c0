#include "zentar/text/speller.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "speller_internal.hpp"
#include "zentar/text/terms.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/data/data.hpp"
#include "zentar/text/spell.hpp"

namespace zentar::text::spell {

namespace unicode = base::unicode;
namespace utf8 = base::utf8;

namespace {

constexpr std::array<std::string_view, 42> OPTIONAL_ACCENT = {
    "adecuo",        "adecuas",        "adecua",         "adecuan",        "adecue",       "adecues",
    "adecuen",       "icono",          "iconos",         "elite",          "elites",       "alveolo",
    "alveolos",      "omoplato",       "omoplatos",      "medula",         "medulas",      "atmosfera",
    "atmosferas",    "hemiplejia",     "hemiplejias",    "dinamo",         "dinamos",      "coctel",
    "conclave",      "conclaves",      "maniaco",        "maniaca",        "maniacos",     "maniacas",
    "hipocondriaco", "hipocondriaca",  "hipocondriacos", "hipocondriacas", "afrodisiaco",  "afrodisiaca",
    "afrodisiacos",  "afrodisiacas",   "elegiaco",       "elegiaca",       "elegiacos",    "elegiacas",
};

constexpr std::array<std::string_view, 33> DETERMINERS = {
    "el",  "la",  "los", "las",   "un",    "una",   "unos",  "unas",  "del",  "al",  "este",
    "esta", "estos", "estas", "ese", "esa", "esos",  "esas",  "su",    "sus",  "cada", "otro",
    "otra", "dicho", "dicha", "nuevo", "nueva", "de", "con", "sin", "en", "por", "para",
};

// A file descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Hunspell opens only paths. The texts go through anonymous memory files that
// no other process can reach or swap, opened by their path under `fd_folder`;
// where those are missing or cannot be opened by path (no /proc), through
// files in a fresh 0700 folder that are removed as soon as the checker has
// read them. Hunspell itself reports no failure to open, so the paths are
// checked first.
std::expected<std::unique_ptr<Hunspell>, std::string> load_checker(std::string_view aff, std::string_view dic,
                                                                   const std::string& fd_folder) {
  std::string memory_failure;
  const int aff_fd = ::memfd_create("zentar-aff", MFD_CLOEXEC);
  if (aff_fd >= 0) {
    Fd a(aff_fd);
    Fd d(::memfd_create("zentar-dic", MFD_CLOEXEC));
    if (d.fd < 0) {
      memory_failure = std::string("cannot create a memory file: ") + std::strerror(errno);
    } else if (!write_all(a.fd, aff) || !write_all(d.fd, dic)) {
      memory_failure = std::string("cannot write a memory file: ") + std::strerror(errno);
    } else {
      const std::string aff_path = fd_folder + "/" + std::to_string(a.fd);
      const std::string dic_path = fd_folder + "/" + std::to_string(d.fd);
      if (::access(aff_path.c_str(), R_OK) == 0 && ::access(dic_path.c_str(), R_OK) == 0)
        return std::make_unique<Hunspell>(aff_path.c_str(), dic_path.c_str());
      memory_failure = "cannot open memory files through " + fd_folder + ": " + std::strerror(errno);
    }
  } else {
    memory_failure = std::string("cannot create a memory file: ") + std::strerror(errno);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zentar-dict-XXXXXX";
  if (!::mkdtemp(dir.data()))
    return std::unexpected(memory_failure + "; cannot create a private folder for the dictionary: " +
                           std::strerror(errno));
  std::string aff_path = dir + "/es.aff";
  std::string dic_path = dir + "/es.dic";
  bool ok = true;
  for (const auto& [path, text] : {std::pair{&aff_path, aff}, std::pair{&dic_path, dic}}) {
    Fd f(::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    ok = ok && f.fd >= 0 && write_all(f.fd, text);
  }
  const std::string why = ok ? std::string() : std::strerror(errno);
  std::unique_ptr<Hunspell> h;
  if (ok) h = std::make_unique<Hunspell>(aff_path.c_str(), dic_path.c_str());
  ::unlink(aff_path.c_str());
  ::unlink(dic_path.c_str());
  ::rmdir(dir.c_str());
  if (!h) return std::unexpected(memory_failure + "; cannot write the dictionary texts to " + dir + ": " + why);
  return h;
}

namespace {

// Lines of a text split at LF, a CR before the LF dropped.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// The .dic text with the extra lines appended and its entry count raised to match.
std::expected<std::string, std::string> extend_dic(std::string_view dic, const std::vector<std::string>& lines) {
  const std::size_t nl = dic.find('\n');
  std::string_view head = dic.substr(0, nl);
  while (!head.empty() && (head.back() == '\r' || head.back() == ' ' || head.back() == '\t')) head.remove_suffix(1);
  std::size_t count = 0;
  const auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), count);
  if (head.empty() || ec != std::errc{} || end != head.data() + head.size()) {
    return std::unexpected("the .dic text does not start with its entry count");
  }
  std::string out = std::to_string(count + lines.size());
  out += '\n';
  if (nl != std::string_view::npos) out.append(dic.substr(nl + 1));
  if (!out.empty() && out.back() != '\n') out += '\n';
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

bool has_ascii_digit(std::string_view w) {
  return std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Speller builtin_with(std::string_view spelling_words) {
  const SpellerTexts texts{
      .aff = data::text("es_CO.aff"),
      .dic = data::text("es_CO.dic"),
      .term_lists = {data::text("medicamentos.txt"), data::text("medicina.txt")},
      .spelling_words = spelling_words,
  };
  auto s = Speller::from_texts(texts);
  if (!s) {
    std::fprintf(stderr, "bundled es_CO dictionary is valid: %s\n", s.error().c_str());
    std::abort();
  }
  return std::move(*s);
}

}  // namespace

std::span<const std::string_view> optional_accent_words() { return OPTIONAL_ACCENT; }
std::span<const std::string_view> determiners() { return DETERMINERS; }

Speller::Speller() = default;
Speller::Speller(Speller&&) noexcept = default;
Speller& Speller::operator=(Speller&&) noexcept = default;
Speller::~Speller() = default;

Speller Speller::base() { return builtin_with({}); }
Speller Speller::builtin() { return builtin_with(data::text("palabras_clinicas.txt")); }

std::expected<Speller, std::string> Speller::from_texts(const SpellerTexts& texts) {
  std::vector<std::string> lines(OPTIONAL_ACCENT.begin(), OPTIONAL_ACCENT.end());
  std::vector<Term> terms;
  for (std::string_view list : texts.term_lists) {
    for_each_line(list, [&](std::string_view raw) {
      const std::string_view line = unicode::trim(raw);
      // Combinations ("atorvastatina y ezetimiba") are not single terms.
      if (line.empty() || line.front() == '#' || terms::is_combination(line)) return;
      for (std::string_view w : unicode::split_white(line)) lines.emplace_back(w);
      terms.push_back({sound_key(line), std::string(line)});
    });
  }
  // Written exactly as listed: these lines are read with the .dic rules.
  for_each_line(texts.spelling_words, [&](std::string_view line) {
    if (!line.empty() && line.front() != '#') lines.emplace_back(line);
  });

  std::stable_sort(terms.begin(), terms.end(),
                   [](const Term& a, const Term& b) { return std::tie(a.key, a.term) < std::tie(b.key, b.term); });
  terms.erase(std::unique(terms.begin(), terms.end(), [](const Term& a, const Term& b) { return a.key == b.key; }),
              terms.end());

  auto dic = extend_dic(texts.dic, lines);
  if (!dic) return std::unexpected(dic.error());
  auto source = std::make_shared<Source>(Source{std::string(texts.aff), std::move(*dic)});
  auto hunspell = load_checker(source->aff, source->dic);
  if (!hunspell) return std::unexpected(hunspell.error());
  // Every word we pass is UTF-8: a dictionary in another encoding would misread them.
  if ((*hunspell)->get_dict_encoding() != "UTF-8") return std::unexpected("the dictionary is not UTF-8 (\"SET UTF-8\")");

  Speller s;
  s.source_ = std::move(source);
  s.plain_words_ = std::make_shared<const std::vector<std::string>>();
  std::vector<std::array<unsigned char, 32>> profiles;
  profiles.reserve(terms.size());
  for (const Term& t : terms) profiles.push_back(byte_profile(t.key));
  s.terms_ = std::make_shared<const std::vector<Term>>(std::move(terms));
  s.profiles_ = std::make_shared<const std::vector<std::array<unsigned char, 32>>>(std::move(profiles));
  s.checker_ = std::make_unique<Checker>();
  s.checker_->hunspell = std::move(*hunspell);
  s.cache_ = std::make_unique<Cache>();
  return s;
}

Speller Speller::with_words(std::span<const std::string> words) const {
  auto plain = std::make_shared<std::vector<std::string>>(*plain_words_);
  std::unordered_set<std::string> seen(plain->begin(), plain->end());
  const auto keep = [&](std::string w) {
    if (utf8::valid(w) && seen.insert(w).second) plain->push_back(std::move(w));
  };
  for (const auto& text : words) {
    for (std::string_view piece : unicode::split_white(text)) {
      keep(std::string(piece));
      keep(unicode::to_lower(piece));
    }
  }
  // Hunspell cannot copy itself: load the same texts again, then the plain words.
  auto hunspell = load_checker(source_->aff, source_->dic);
  if (!hunspell) {
    std::fprintf(stderr, "bundled es_CO dictionary is valid: %s\n", hunspell.error().c_str());
    std::abort();
  }
  // add() takes the word as it stands (no flags), unlike a .dic line.
  for (const auto& w : *plain) (*hunspell)->add(w);

  Speller s;
  s.source_ = source_;
  s.plain_words_ = std::move(plain);
  s.terms_ = terms_;
  s.profiles_ = profiles_;
  s.checker_ = std::make_unique<Checker>();
  s.checker_->hunspell = std::move(*hunspell);
  s.cache_ = std::make_unique<Cache>();
  return s;
}

void Speller::forget_words() const {
  std::lock_guard g(cache_->lock);
  cache_->map.clear();
}

bool Speller::accepts(std::string_view word) const {
  // Hunspell reads its input as UTF-8 and has no use for empty or broken words.
  if (word.empty() || !utf8::valid(word)) return false;
  std::lock_guard g(checker_->lock);
  return checker_->hunspell->spell(std::string(word));
}

bool Speller::is_known(std::string_view word) const {
  if (has_ascii_digit(word)) return true;
  if (accepts(word)) return true;
  const std::string lower = unicode::to_lower(word);
  return lower != word && accepts(lower);
}

std::span<const Term> Speller::terms() const { return *terms_; }

std::size_t Speller::cached_words_for_tests() const {
  std::lock_guard g(cache_->lock);
  return cache_->map.size();
}

std::size_t Speller::lookups_for_tests() const { return checker_->lookups.load(); }

}  // namespace zentar::text::spell
