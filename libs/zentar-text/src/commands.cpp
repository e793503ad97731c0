#include "zentar/text/commands.hpp"

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"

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
      if (same) {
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
  for (auto& t : tokens) {
    if (!t.is_word()) continue;
    const std::string w = unicode::to_lower(t.text);
    for (const auto& c : SINGLE_COMMANDS) {
      if (w == c.word) {
        t = Tok::punct(c.writes);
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
