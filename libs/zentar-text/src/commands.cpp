#include "zentar/text/commands.hpp"

#include <set>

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

// Words after "coma" that name a kind or a depth of coma: there it is the
// diagnosis, whatever stands before it ("se sospecha coma urémico").
constexpr std::string_view COMA_KINDS[] = {
    "mixedematoso", "hiperosmolar", "diabetico",  "cetoacidotico", "hipoglucemico", "hipoglicemico", "hiperglucemico",
    "hiperglicemico", "hepatico",   "uremico",    "etilico",       "alcoholico",    "barbiturico",   "inducido",
    "farmacologico", "profundo",    "superficial", "vigil",        "estructural",   "metabolico",    "toxico",
    "anoxico",      "hipoxico",     "postictal",  "posictal",      "irreversible",  "prolongado",    "addisoniano",
    "tirotoxico",   "hipercapnico"};

// "coma" the verb "comer": after a negation, "que" or a clitic pronoun, and
// before what is eaten or how ("no coma alimentos salados", "que coma despacio").
// None of these words can open a clause after a spoken comma there.
constexpr std::string_view BEFORE_EATING[] = {"no", "ni", "que", "se", "lo", "la", "le", "les", "me", "te", "nos"};
constexpr std::string_view EATEN[] = {
    "despacio", "lentamente", "deprisa", "rapido",  "alimentos", "comida",   "comidas",   "sal",       "azucar",
    "dulces",   "grasas",     "harinas", "fritos",  "frituras",  "carne",    "carnes",    "cerdo",     "pescado",
    "frutas",   "fruta",      "verduras", "vegetales", "pan",    "arroz",    "huevos",    "lacteos",   "chocolate",
    "golosinas", "embutidos", "picante", "picantes", "condimentos", "enlatados", "saludable", "porciones", "entre"};
// Amounts, manners and articles that may also follow "no," in a clause of its
// own ("no, nada más"): the verb only after "que" or a clitic.
constexpr std::string_view EATEN_AFTER_CLITIC[] = {"mas", "menos", "mucho", "poco", "nada", "algo", "bien", "mejor",
                                                   "el",  "la",    "los",   "las",  "un",   "una",  "su",   "sus",
                                                   "todo", "toda", "todos", "todas"};

std::optional<std::string> plain_word(std::span<const Tok> tokens, std::size_t index) {
  if (index >= tokens.size() || !tokens[index].is_word()) return std::nullopt;
  return numbers::plain_key(tokens[index].text);
}

bool is_one_of(const std::optional<std::string>& w, std::span<const std::string_view> list) {
  return w && std::ranges::find(list, std::string_view(*w)) != list.end();
}

// Whether the lone "coma" at `index` is the diagnosis or the verb.
bool coma_is_word(std::span<const Tok> tokens, std::size_t index) {
  const auto after = plain_word(tokens, index + 1);
  if (is_one_of(after, COMA_KINDS)) return true;
  if (index == 0) return false;
  const auto before = plain_word(tokens, index - 1);
  if (!is_one_of(before, BEFORE_EATING)) return false;
  if (is_one_of(after, EATEN)) return true;
  return before != "no" && before != "ni" && is_one_of(after, EATEN_AFTER_CLITIC);
}

}  // namespace

bool after_word_that_needs_more(std::span<const Tok> tokens, std::size_t index) {
  if (index == 0 || index > tokens.size()) return false;
  const auto before = plain_word(tokens, index - 1);
  if (is_one_of(before, NEEDS_MORE)) return true;
  return before == "a" && plain_word(tokens, index) == "punto" && plain_word(tokens, index + 1) == "de";
}

namespace {

// Whether the "punto" or "coma" at `index` begins a phrase of ordinary words
// by what follows it: "coma urémico", "no coma alimentos", "punto final del
// tratamiento", "otro punto aparte".
bool starts_ordinary_phrase(std::span<const Tok> tokens, std::size_t index, std::string_view w) {
  if (w == "coma") return coma_is_word(tokens, index);
  const auto after = plain_word(tokens, index + 1);
  // A "punto final" left by the multi-word stage is a noun phrase.
  if (after == "final") return true;
  // "otro punto aparte" is a matter set apart, not a paragraph ("un punto
  // aparte" already is, after the article).
  return after == "aparte" && index > 0 && plain_word(tokens, index - 1) == "otro";
}

}  // namespace

bool is_mark_word(std::span<const Tok> tokens, std::size_t index) {
  const auto w = plain_word(tokens, index);
  if (w != "punto" && w != "coma") return false;
  if (after_word_that_needs_more(tokens, index)) return false;
  if (starts_ordinary_phrase(tokens, index, *w)) return false;
  if (index == 0) return true;
  const Tok& before = tokens[index - 1];
  if (before.is_break()) return false;
  return !(before.is_punct() && std::ranges::find(OPENING, std::string_view(before.text)) != std::end(OPENING));
}

namespace {

// Every form of the verbs by which a score changes or compares ("sube",
// "bajó", "ha disminuido", "empeorando"), as plain keys.
bool is_change_verb(std::string_view w) {
  static const std::set<std::string, std::less<>> forms = [] {
    std::set<std::string, std::less<>> all;
    // Regular verbs in -ar, from their stems.
    constexpr std::string_view AR_STEMS[] = {"baj", "aument", "mejor", "empeor", "vari", "increment", "gan"};
    constexpr std::string_view AR_ENDINGS[] = {"a",   "an",   "o",   "aron", "aba", "aban", "ara", "aran",
                                               "aria", "arian", "ar", "ado", "ada", "ando", "e",  "en"};
    for (auto stem : AR_STEMS) {
      for (auto ending : AR_ENDINGS) all.insert(std::string(stem) + std::string(ending));
    }
    // The others, written out.
    constexpr std::string_view OTHERS[] = {
        "sube",       "suben",       "subio",        "subieron",      "subia",       "subian",       "subira",
        "subiran",    "subiria",     "subir",        "subido",        "subida",      "subiendo",     "suba",
        "suban",      "subiera",     "disminuye",    "disminuyen",    "disminuyo",   "disminuyeron", "disminuia",
        "disminuian", "disminuira",  "disminuiran",  "disminuiria",   "disminuir",   "disminuido",   "disminuida",
        "disminuyendo", "disminuya", "disminuyan",   "disminuyera",   "desciende",   "descienden",   "descendio",
        "descendieron", "descendia", "descendian",   "descendera",    "descenderan", "descenderia",  "descender",
        "descendido", "descendida",  "descendiendo", "descienda",     "desciendan",  "descendiera",  "asciende",
        "ascienden",  "ascendio",    "ascendieron",  "ascendia",      "ascendian",   "ascendera",    "ascenderan",
        "ascenderia", "ascender",    "ascendido",    "ascendida",     "ascendiendo", "ascienda",     "asciendan",
        "cae",        "caen",        "cayo",         "cayeron",       "caia",        "caian",        "caera",
        "caeran",     "caeria",      "caer",         "caido",         "caida",       "cayendo",      "caiga",
        "caigan",     "cayera",      "reduce",       "reducen",       "redujo",      "redujeron",    "reducia",
        "reducian",   "reducira",    "reduciran",    "reduciria",     "reducir",     "reducido",     "reducida",
        "reduciendo", "reduzca",     "reduzcan",     "redujera",      "pierde",      "pierden",      "perdio",
        "perdieron",  "perdia",      "perdian",      "perdera",       "perderan",    "perderia",     "perder",
        "perdido",    "perdida",     "perdiendo",    "pierda",        "pierdan",     "perdiera"};
    for (auto f : OTHERS) all.emplace(f);
    return all;
  }();
  return forms.contains(w);
}

// Words that may stand between such a verb and the amount ("baja casi dos puntos").
constexpr std::string_view AMOUNT_ADVERBS[] = {"casi", "solo", "solamente", "apenas", "aproximadamente"};

// What follows an amount of points that is compared ("dos puntos respecto al ingreso").
const std::vector<std::vector<std::string_view>> COMPARED = {
    {"de"},  {"mas"},  {"menos"},  {"respecto"}, {"con", "respecto"},
    {"por", "encima"}, {"por", "debajo"}, {"en", "la", "escala"}};

bool words_at(std::span<const Tok> tokens, std::size_t index, std::span<const std::string_view> words) {
  for (std::size_t n = 0; n < words.size(); ++n) {
    if (plain_word(tokens, index + n) != words[n]) return false;
  }
  return true;
}

// "el puntaje sube dos puntos respecto al ingreso": the "dos puntos" at `k`
// is an amount that changed.
bool points_that_changed(std::span<const Tok> tokens, std::size_t k) {
  if (k == 0) return false;
  auto verb = plain_word(tokens, k - 1);
  if (is_one_of(verb, AMOUNT_ADVERBS) && k > 1) verb = plain_word(tokens, k - 2);
  if (!verb || !is_change_verb(*verb)) return false;
  return std::ranges::any_of(COMPARED, [&](const auto& words) { return words_at(tokens, k + 2, words); });
}

bool is_number(const std::optional<std::string>& w) {
  if (!w || w->empty()) return false;
  if (w->front() >= '0' && w->front() <= '9') return true;
  return numbers::is_number_word(*w);
}

// "uno o dos puntos", "de uno a dos puntos", "entre uno y dos puntos": the
// other end of an alternative or a range of points.
bool points_after_another_number(std::span<const Tok> tokens, std::size_t k) {
  if (k < 2) return false;
  const auto joint = plain_word(tokens, k - 1);
  if (joint != "o" && joint != "u" && joint != "a" && joint != "y") return false;
  if (!is_number(plain_word(tokens, k - 2))) return false;
  if (joint == "o" || joint == "u") return true;
  // "a" and "y" join a range only after "de" and "entre": "literal a dos puntos" is a heading.
  std::size_t from = k - 2;
  while (from > 0 && (is_number(plain_word(tokens, from - 1)) || plain_word(tokens, from - 1) == "y")) --from;
  if (from == 0) return false;
  const auto opener = plain_word(tokens, from - 1);
  return joint == "a" ? opener == "de" : opener == "entre";
}

// Words after "nueva línea" that make it a noun phrase: "una nueva línea de tratamiento".
constexpr std::string_view AFTER_NEW_LINE_NOUN[] = {"de", "del", "para", "con", "terapeutica"};

// A command that begins with an everyday word ("dos", "nueva", "punto" …)
// spoken where the text needs a noun is that word: "se canaliza una nueva
// línea arterial", "veintidós puntos", "el punto final del tratamiento".
bool command_fits(const MultiCommand& row, std::span<const Tok> tokens, std::size_t k) {
  const std::string_view first = row.words.front();
  if (first != "punto" && first != "dos" && first != "nuevo" && first != "nueva" && first != "signo") return true;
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
    if (points_that_changed(tokens, k) || points_after_another_number(tokens, k)) return false;
  }
  if (first == "nueva" && is_one_of(plain_word(tokens, k + 2), AFTER_NEW_LINE_NOUN)) return false;
  if (row.words.size() == 2 && row.words.back() == "final") {
    // "puso punto final al tratamiento": the phrase goes on, so it is a noun.
    const auto after = plain_word(tokens, k + 2);
    return !(after == "a" || after == "al" || after == "de" || after == "del");
  }
  return true;
}

// The first row whose words stand at `k` and that fits there.
const MultiCommand* command_at(std::span<const Tok> tokens, std::span<const std::optional<std::string>> lowered,
                               std::size_t k) {
  for (const auto& row : MULTI_COMMANDS) {
    if (row.words.size() > tokens.size() - k) continue;
    bool same = true;
    for (std::size_t n = 0; n < row.words.size() && same; ++n) {
      same = lowered[k + n] && *lowered[k + n] == row.words[n];
    }
    if (same && command_fits(row, tokens, k)) return &row;
  }
  return nullptr;
}

std::vector<std::optional<std::string>> lowered_words(std::span<const Tok> tokens) {
  std::vector<std::optional<std::string>> lowered;
  lowered.reserve(tokens.size());
  for (const auto& t : tokens) lowered.push_back(t.lower());
  return lowered;
}

}  // namespace

namespace {

bool is_single_command(const std::optional<std::string>& w) {
  return w && std::ranges::any_of(SINGLE_COMMANDS, [&](const SingleCommand& c) { return *w == c.word; });
}

// Whether the `count` words at `index` spell a command that the command
// stages leave as words there.
bool command_left_as_words(std::span<const Tok> tokens, std::size_t index, std::size_t count) {
  if (count == 1) return is_single_command(tokens[index].lower()) && !is_mark_word(tokens, index);
  const auto lowered = lowered_words(tokens);
  const bool spelled = std::ranges::any_of(MULTI_COMMANDS, [&](const MultiCommand& row) {
    return row.words.size() == count &&
           std::ranges::equal(row.words, std::span(lowered).subspan(index, count),
                              [](std::string_view w, const auto& l) { return l && *l == w; });
  });
  if (!spelled) return false;
  const MultiCommand* hit = command_at(tokens, lowered, index);
  return !hit || hit->words.size() != count;
}

Toks joined(std::span<const Tok> before, std::span<const Tok> middle, std::span<const Tok> after) {
  Toks all(before.begin(), before.end());
  all.insert(all.end(), middle.begin(), middle.end());
  all.insert(all.end(), after.begin(), after.end());
  return all;
}

}  // namespace

bool variant_left_as_words(std::span<const Tok> before, std::span<const Tok> dictated, std::span<const Tok> command,
                           std::span<const Tok> after) {
  if (dictated.empty() || command.empty()) return false;
  const auto first = command.front().lower();
  // Most rows ("código civil") begin with no command word: nothing to weigh.
  if (!is_single_command(first) && std::ranges::none_of(MULTI_COMMANDS, [&](const MultiCommand& row) {
        return first && *first == row.words.front();
      })) {
    return false;
  }
  const std::size_t at = before.size();
  // "otro punto aparte": the dictated words already read as a noun phrase.
  if (const auto w = dictated.front().lower();
      is_single_command(w) && starts_ordinary_phrase(joined(before, dictated, after), at, *w)) {
    return true;
  }
  return command_left_as_words(joined(before, command, after), at, command.size());
}

Toks apply_multi(const Toks& tokens) {
  // Lower-case each word once; rows compare against these.
  const auto lowered = lowered_words(tokens);

  Toks out;
  out.reserve(tokens.size());
  std::size_t k = 0;
  while (k < tokens.size()) {
    const MultiCommand* hit = command_at(tokens, lowered, k);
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
