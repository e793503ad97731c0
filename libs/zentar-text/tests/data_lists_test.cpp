// Checks every built-in list under data/: encoding, comment header, entry
// shape, unique keys, and that the clinical word lists teach the speller no
// unaccented misspelling of a dictionary word.
#include <gtest/gtest.h>
#include <hunspell/hunspell.hxx>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/data/data.hpp"
#include "zentar/test_support/files.hpp"
#include "zentar/text/spell.hpp"
#include "zentar/text/terms.hpp"

namespace zentar::text {
namespace {

namespace fs = std::filesystem;
namespace uni = zentar::base::unicode;

const fs::path data_dir = fs::path(ZENTAR_SOURCE_DIR) / "data";

struct ListRule {
  std::string_view file;
  // Leading "#" lines the reader expects; nullopt: one or more.
  std::optional<std::size_t> header;
  // Confusion pairs repeat a name in their first column, so the pair is the key.
  bool whole_line_key;
  // Words of the list are added to the speller's dictionary.
  bool speller_words;
  // The reader skips lines joined with " y " or " mas ".
  bool no_joined_lines;
};

constexpr ListRule default_rule{"", std::nullopt, false, false, false};

constexpr ListRule rules[] = {
    {"medicamentos.txt", 3, false, true, false},
    {"medicina.txt", 0, false, true, true},
    {"palabras_clinicas.txt", 2, false, true, false},
    {"confusiones_examenes.txt", std::nullopt, true, false, false},
    {"confusiones_medicamentos.txt", std::nullopt, true, false, false},
};

// The speller's own word lists must be present; the other lists are checked when they are.
constexpr std::string_view required[] = {"medicamentos.txt", "medicina.txt", "palabras_clinicas.txt"};

ListRule rule_for(std::string_view file) {
  for (const auto& r : rules)
    if (r.file == file) return r;
  return default_rule;
}

// Key of an entry: the first column (or the whole line), lower-cased, accents
// folded, white-space runs as one blank.
std::string entry_key(std::string_view line, bool whole_line) {
  if (!whole_line) line = line.substr(0, line.find('\t'));
  const std::string folded = spell::strip_accents(uni::to_lower(line));
  std::string key;
  for (auto word : uni::split_white(folded)) {
    if (!key.empty()) key += ' ';
    key += word;
  }
  return key;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  return lines;
}

std::size_t accent_marks(const std::string& word) {
  const std::u32string a = base::utf8::decode(word);
  const std::u32string b = base::utf8::decode(spell::strip_accents(word));
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n;
}

// The es_CO dictionary as the program embeds it; Hunspell opens only paths.
class Dictionary {
 public:
  Dictionary() {
    const auto aff = data::file("es_CO.aff");
    const auto dic = data::file("es_CO.dic");
    if (!aff || !dic) return;
    test_support::write_file(dir_.path() / "es_CO.aff", std::string(*aff));
    test_support::write_file(dir_.path() / "es_CO.dic", std::string(*dic));
    checker_ = std::make_unique<Hunspell>((dir_.path() / "es_CO.aff").c_str(), (dir_.path() / "es_CO.dic").c_str());
  }
  bool loaded() const { return checker_ != nullptr; }
  bool accepts(const std::string& word) const { return checker_->spell(word) || checker_->spell(uni::to_lower(word)); }

  // A dictionary word that `word` misspells by its accents alone: the
  // dictionary rejects `word` but accepts another spelling with the same
  // folded form (one acute accent and/or one diaeresis on the folded word).
  std::optional<std::string> accent_twin(const std::string& word) const {
    if (accepts(word)) return std::nullopt;
    const std::u32string folded = base::utf8::decode(spell::strip_accents(uni::to_lower(word)));
    const std::u32string plain = U"aeiou", acute = U"áéíóú";
    std::vector<std::u32string> spellings{folded};
    for (std::size_t u = 0; u < folded.size(); ++u)
      if (folded[u] == U'u') spellings.push_back(folded.substr(0, u) + U'ü' + folded.substr(u + 1));
    for (const std::u32string& base : std::vector(spellings)) {
      for (std::size_t i = 0; i < base.size(); ++i) {
        const auto v = plain.find(base[i]);
        if (v == std::u32string::npos) continue;
        std::u32string accented = base;
        accented[i] = acute[v];
        spellings.push_back(accented);
      }
    }
    // Only a twin with more accent marks is a spelling the entry misses; one
    // with as many or fewer is another word ("fistula" and "fistulá", verb
    // forms, beside the noun "fístula").
    const std::size_t marks = accent_marks(word);
    for (const auto& s : spellings) {
      const std::string candidate = base::utf8::encode(s);
      if (candidate != word && accent_marks(candidate) > marks && checker_->spell(candidate)) return candidate;
    }
    return std::nullopt;
  }

 private:
  test_support::TempDir dir_;
  std::unique_ptr<Hunspell> checker_;
};

const Dictionary& dictionary() {
  static const Dictionary d;
  return d;
}

std::vector<fs::path> list_files() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(data_dir))
    if (e.is_regular_file() && e.path().extension() == ".txt" && e.path().filename() != "CMakeLists.txt")
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(DataLists, EntryKeysFoldCaseAccentsAndBlanks) {
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"Fósforo", false, "fosforo"},
      {"Uña", false, "uña"},
      {"CK-MB", false, "ck-mb"},
      {"Abalpin\tamlodipino", false, "abalpin"},
      {"ácido   Fólico", false, "acido folico"},
      {"PINGÜINO", false, "pinguino"},
      {"colonoscopia\tColposcopia", true, "colonoscopia colposcopia"},
  };
  for (const auto& [line, whole, key] : cases) EXPECT_EQ(entry_key(line, whole), key) << line;
}

TEST(DataLists, AccentTwinFindsOnlyAccentMisspellings) {
  ASSERT_TRUE(dictionary().loaded());
  const std::pair<const char*, const char*> cases[] = {
      {"higado", "hígado"},       {"torax", "tórax"},             {"femur", "fémur"},
      {"linguistica", "lingüística"}, {"médico", ""},             {"losartán", ""},
      {"hemograma", ""},          {"paraclínicos", ""},           {"acetaminofén", ""},
      {"fístula", ""},            {"cúbito", ""},                 {"embólico", ""},
      // "medico" is also a verb form, so it is no misspelling.
      {"medico", ""},
  };
  for (const auto& [word, twin] : cases)
    EXPECT_EQ(dictionary().accent_twin(word).value_or(""), twin) << word;
}

TEST(DataLists, SpellerWordListsArePresent) {
  for (auto file : required) EXPECT_TRUE(fs::exists(data_dir / file)) << file;
}

TEST(DataLists, EveryListIsWellFormed) {
  ASSERT_TRUE(dictionary().loaded());
  for (const auto& path : list_files()) {
    const std::string name = path.filename().string();
    const ListRule rule = rule_for(name);
    SCOPED_TRACE(name);
    const std::string text = test_support::read_file(path);
    ASSERT_TRUE(base::utf8::valid(text));
    EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF")) << "byte-order mark";
    EXPECT_TRUE(text.ends_with('\n')) << "last line without a line end";

    const auto lines = split_lines(text);
    std::size_t header = 0;
    while (header < lines.size() && lines[header].starts_with('#')) ++header;
    if (rule.header) {
      EXPECT_EQ(header, *rule.header) << "leading comment lines";
    } else {
      EXPECT_GE(header, 1u) << "no comment header";
    }

    std::map<std::string, std::string_view> keys;
    std::map<std::string, std::string> twins;
    for (std::size_t i = header; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      if (line.starts_with('#')) {
        EXPECT_NE(rule.header, std::optional<std::size_t>{0}) << "comment in a list without header: " << line;
        continue;
      }
      const auto at = "line " + std::to_string(i + 1) + ": \"" + std::string(line) + "\"";
      if (uni::trim(line).empty()) {
        ADD_FAILURE() << "empty entry at " << at;
        continue;
      }
      EXPECT_EQ(uni::trim(line), line) << "blanks around the entry at " << at;
      if (rule.no_joined_lines) {
        EXPECT_FALSE(terms::is_combination(line)) << "the reader skips " << at;
      }
      const auto [it, fresh] = keys.emplace(entry_key(line, rule.whole_line_key), line);
      EXPECT_TRUE(fresh) << "duplicate key at " << at << ", same as \"" << it->second << "\"";
      if (rule.speller_words)
        for (auto word : uni::split_white(line))
          if (auto twin = dictionary().accent_twin(std::string(word))) twins.emplace(word, *twin);
    }
    for (const auto& [word, twin] : twins)
      ADD_FAILURE() << "\"" << word << "\" would let the speller accept a misspelling of \"" << twin << "\"";
  }
}

}  // namespace
}  // namespace zentar::text
