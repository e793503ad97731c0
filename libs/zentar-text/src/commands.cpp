#include "zentar/text/commands.hpp"

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/text/numbers.hpp"

namespace zentar::text::commands {

namespace unicode = base::unicode;

const std::vector<MultiCommand> MULTI_COMMANDS = {
    // "punto y a parte" before "punto y aparte" so that the longer form is taken whole.
    {{"punto", "y", "a", "parte"}, {".", "¶"}},
    {{"punto", "y", "aparte"}, {".", "¶"}},
    {{"punto", "y", "seguido"}, {"."}},
    {{"punto", "y", "coma"}, {";"}},
    {{"punto", "final"}, {"."}},
    {{"nuevo", "párrafo"}, {"¶"}},
    {{"nuevo", "parrafo"}, {"¶"}},
    {{"nueva", "línea"}, {"↵"}},
    {{"nueva", "linea"}, {"↵"}},
    {{"dos", "puntos"}, {":"}},
    {{"abrir", "paréntesis"}, {"("}},
    {{"cerrar", "paréntesis"}, {")"}},
    {{"abre", "paréntesis"}, {"("}},
    {{"cierra", "paréntesis"}, {")"}},
    {{"abrir", "comillas"}, {"“"}},
    {{"cerrar", "comillas"}, {"”"}},
    {{"abre", "comillas"}, {"“"}},
    {{"cierra", "comillas"}, {"”"}},
    {{"signo", "de", "interrogación"}, {"?"}},
    {{"borrar", "eso"}, {"⌫"}},
    {{"borra", "eso"}, {"⌫"}},
};

const std::array<CommandHelp, 18> COMMAND_HELP = {{
    {"Puntuación", "punto", "."},
    {"Puntuación", "coma", ","},
    {"Puntuación", "punto y coma", ";"},
    {"Puntuación", "dos puntos", ":"},
    {"Puntuación", "punto y seguido", "."},
    {"Puntuación", "signo de interrogación", "?"},
    {"Puntuación", "abrir paréntesis … cerrar paréntesis", "( … )"},
    {"Puntuación", "abrir comillas … cerrar comillas", "“ … ”"},
    {"Párrafos", "punto y aparte", "Punto y párrafo nuevo"},
    {"Párrafos", "nuevo párrafo", "Párrafo nuevo"},
    {"Párrafos", "nueva línea", "Salto de línea"},
    {"Números y unidades", "tensión arterial ciento veinte sobre ochenta", "tensión arterial 120/80 mmHg"},
    {"Números y unidades", "cinco miligramos", "5 mg"},
    {"Números y unidades", "temperatura treinta y seis punto ocho grados", "temperatura 36,8 °C"},
    {"Números y unidades", "artículo mil quinientos treinta y tres", "artículo 1533"},
    {"Números y unidades", "cuatro de octubre de dos mil veintiséis", "4 de octubre de 2026"},
    {"Corrección", "borrar eso", "Borra la última frase de este dictado"},
    {"Plantillas", "plantilla y el nombre", "El texto de la plantilla"},
}};

base::json::Json to_json(const CommandHelp& row) {
  base::json::Json j = base::json::Json::object();
  j["group"] = row.group;
  j["say"] = row.say;
  j["writes"] = row.writes;
  return j;
}

base::json::Json help_json() {
  base::json::Json all = base::json::Json::array();
  for (const auto& row : COMMAND_HELP) all.push_back(to_json(row));
  return all;
}

namespace {

Tok output_token(std::string_view out) {
  if (out == PARAGRAPH) return Tok::paragraph_break();
  if (out == LINE) return Tok::line_break();
  return Tok::punct(out);
}

// Words after which a sentence cannot end (compared as plain keys): articles,
// prepositions, possessives and apocopated forms. Words that can end a
// sentence ("a" as in "literal a", "para", "sobre", demonstratives) are not here.
constexpr std::string_view NEEDS_MORE[] = {
    "el",     "la",     "los",      "las",   "un",    "una",    "unos",     "unas",    "del",   "al",
    "de",     "en",     "con",      "sin",   "por",   "desde",  "hasta",    "hacia",   "entre", "contra",
    "tras",   "mediante", "su",     "sus",   "mi",    "mis",    "tu",       "tus",     "cada",  "primer",
    "tercer", "algun",  "ningun",   "buen",  "gran",  "cualquier"};

// Marks after which no other mark is written.
constexpr std::string_view OPENING[] = {"(", "[", "“", "«", "‘", "¿", "¡", ":"};

std::optional<std::string> plain_word(std::span<const Tok> tokens, std::size_t index) {
  if (index >= tokens.size() || !tokens[index].is_word()) return std::nullopt;
  return numbers::plain_key(tokens[index].text);
}

bool is_one_of(const std::optional<std::string>& w, std::span<const std::string_view> list) {
  return w && std::ranges::find(list, std::string_view(*w)) != list.end();
}

}  // namespace

bool after_word_that_needs_more(std::span<const Tok> tokens, std::size_t index) {
  if (index == 0 || index > tokens.size()) return false;
  const auto before = plain_word(tokens, index - 1);
  if (is_one_of(before, NEEDS_MORE)) return true;
  return before == "a" && plain_word(tokens, index) == "punto" && plain_word(tokens, index + 1) == "de";
}

bool is_mark_word(std::span<const Tok> tokens, std::size_t index) {
  const auto w = plain_word(tokens, index);
  if (w != "punto" && w != "coma") return false;
  if (after_word_that_needs_more(tokens, index)) return false;
  // A "punto final" left by the multi-word stage is a noun phrase.
  if (w == "punto" && plain_word(tokens, index + 1) == "final") return false;
  if (index == 0) return true;
  const Tok& before = tokens[index - 1];
  if (before.is_break()) return false;
  return !(before.is_punct() && std::ranges::find(OPENING, std::string_view(before.text)) != std::end(OPENING));
}

namespace {

// A command that begins with an everyday word ("dos", "nueva", "punto" …)
// spoken where the text needs a noun is that word: "se canaliza una nueva
// línea arterial", "veintidós puntos", "el punto final del tratamiento".
bool command_fits(const MultiCommand& row, std::span<const Tok> tokens, std::size_t k) {
  const std::string_view first = row.words.front();
  if (first != "punto" && first != "dos" && first != "nuevo" && first != "nueva") return true;
  if (after_word_that_needs_more(tokens, k)) return false;
  if (first == "dos" && k > 0) {
    // "ciento dos puntos", "treinta y dos puntos": a score.
    const auto before = plain_word(tokens, k - 1);
    if (before == "mil") return false;
    if (const auto v = before ? numbers::small_value(*before) : std::nullopt; v && *v >= 100) return false;
    if (before == "y" && k > 1) {
      const auto tens = plain_word(tokens, k - 2);
      const auto t = tens ? numbers::small_value(*tens) : std::nullopt;
      if (t && *t >= 30 && *t <= 90 && *t % 10 == 0) return false;
    }
  }
  if (row.words.size() == 2 && row.words.back() == "final") {
    // "puso punto final al tratamiento": the phrase goes on, so it is a noun.
    const auto after = plain_word(tokens, k + 2);
    return !(after == "a" || after == "al" || after == "de" || after == "del");
  }
  return true;
}

}  // namespace

Toks apply_multi(const Toks& tokens) {
  // Lower-case each word once; rows compare against these.
  std::vector<std::optional<std::string>> lowered;
  lowered.reserve(tokens.size());
  for (const auto& t : tokens) lowered.push_back(t.lower());

  Toks out;
  out.reserve(tokens.size());
  std::size_t k = 0;
  while (k < tokens.size()) {
    const MultiCommand* hit = nullptr;
    for (const auto& row : MULTI_COMMANDS) {
      if (row.words.size() > tokens.size() - k) continue;
      bool same = true;
      for (std::size_t n = 0; n < row.words.size() && same; ++n) {
        same = lowered[k + n] && *lowered[k + n] == row.words[n];
      }
      if (same && command_fits(row, tokens, k)) {
        hit = &row;
        break;
      }
    }
    if (!hit) {
      out.push_back(tokens[k++]);
      continue;
    }
    for (std::string_view o : hit->outputs) out.push_back(output_token(o));
    k += hit->words.size();
  }
  return out;
}

Toks apply_single(Toks tokens) {
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    Tok& t = tokens[k];
    if (!t.is_word()) continue;
    const std::string w = unicode::to_lower(t.text);
    for (const auto& c : SINGLE_COMMANDS) {
      if (w == c.word) {
        if (is_mark_word(tokens, k)) t = Tok::punct(c.writes);
        break;
      }
    }
  }
  return tokens;
}

Toks apply_erase(Toks tokens) {
  Toks out;
  out.reserve(tokens.size());
  for (auto& t : tokens) {
    if (!t.is_punct(ERASE)) {
      out.push_back(std::move(t));
      continue;
    }
    // The marks and breaks that end the last sentence go first …
    while (!out.empty() && (out.back().is_punct() || out.back().is_break())) out.pop_back();
    // … then the sentence itself, back to the end of the one before it.
    while (!out.empty() && !out.back().is_break() && !out.back().is_punct(".") && !out.back().is_punct("!") &&
           !out.back().is_punct("?")) {
      out.pop_back();
    }
  }
  return out;
}

namespace {

// Lower-cased, without the non-alphabetic characters at either end ("¡Borrar" -> "borrar").
std::string normalized(std::string_view word) {
  const std::u32string s = base::utf8::decode(unicode::to_lower(word));
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && !unicode::is_alphabetic(s[b])) ++b;
  while (e > b && !unicode::is_alphabetic(s[e - 1])) --e;
  return base::utf8::encode(std::u32string_view(s).substr(b, e - b));
}

}  // namespace

bool has_erase(std::span<const std::string> words) {
  bool after_erase_word = false;
  for (const auto& w : words) {
    const std::string n = normalized(w);
    if (after_erase_word && n == "eso") return true;
    after_erase_word = n == "borrar" || n == "borra";
  }
  return false;
}

}  // namespace zentar::text::commands
