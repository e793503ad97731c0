#include <algorithm>

#include "zentar/base/unicode.hpp"
#include "zentar/text/commands.hpp"
#include "zentar/text/numbers.hpp"
#include "zentar/text/spell.hpp"

namespace zentar::text::numbers {

const std::vector<UnitRow> UNITS = {
    {{"milímetros", "de", "mercurio"}, "mmHg"},
    {{"miligramos", "por", "decilitro"}, "mg/dL"},
    {{"gramos", "por", "decilitro"}, "g/dL"},
    {{"miligramos", "por", "kilo", "al", "día"}, "mg/kg/día"},
    {{"miligramos", "por", "kilo", "por", "día"}, "mg/kg/día"},
    {{"miligramos", "por", "kilogramo", "al", "día"}, "mg/kg/día"},
    {{"miligramos", "por", "kilogramo", "por", "día"}, "mg/kg/día"},
    {{"miligramos", "por", "kilo"}, "mg/kg"},
    {{"miligramos", "por", "kilogramo"}, "mg/kg"},
    {{"mililitros", "por", "hora"}, "mL/h"},
    {{"miligramos", "por", "hora"}, "mg/h"},
    {{"litros", "por", "minuto"}, "L/min"},
    {{"litro", "por", "minuto"}, "L/min"},
    {{"kilómetros", "por", "hora"}, "km/h"},
    {{"metros", "cuadrados"}, "m²"},
    {{"unidades", "internacionales"}, "UI"},
    {{"por", "ciento"}, "%"},
    {{"miligramos"}, "mg"},
    {{"miligramo"}, "mg"},
    {{"microgramos"}, "µg"},
    {{"gramos"}, "g"},
    {{"gramo"}, "g"},
    {{"kilogramos"}, "kg"},
    {{"kilos"}, "kg"},
    {{"kilo"}, "kg"},
    {{"mililitros"}, "mL"},
    {{"mililitro"}, "mL"},
    {{"centímetros"}, "cm"},
    {{"centímetro"}, "cm"},
    {{"milímetros"}, "mm"},
    {{"metros"}, "m"},
    {{"metro"}, "m"},
};

namespace {

using Words = std::span<const std::string_view>;

bool in(const std::optional<std::string>& w, Words list) {
  return w && std::ranges::find(list, std::string_view(*w)) != list.end();
}

// All lists hold plain keys (see plain_key): "dias" and "días" both match.
constexpr std::array<std::string_view, 10> DIGIT_WORDS = {"cero",  "uno",  "dos",   "tres",  "cuatro",
                                                          "cinco", "seis", "siete", "ocho", "nueve"};
constexpr std::string_view MILLION_WORDS[] = {"mil", "millon", "millones"};
constexpr std::string_view CLOCK_PERIODS[] = {"tarde", "noche", "manana", "madrugada"};
constexpr std::string_view MONTHS[] = {"enero", "febrero", "marzo",   "abril",   "mayo",      "junio",    "julio",
                      "agosto", "septiembre", "setiembre", "octubre", "noviembre", "diciembre"};
constexpr std::string_view DEGREES[] = {"grado", "grados"};
constexpr std::string_view CELSIUS[] = {"celsius", "centigrados"};
constexpr std::string_view TEMPERATURE[] = {"t°", "fiebre", "febril", "temperatura"};
constexpr std::string_view PRESSURE[] = {"arterial", "ta", "pa"};
constexpr std::string_view MEASURES[] = {"g",     "m",      "%",      "cm",     "mg",      "kg",     "ml",      "mes",
                        "°c",    "ano",    "dia",    "hora",   "anos",    "meses",  "dias",    "horas",
                        "semana", "minuto", "puntos", "semanas", "minutos", "latidos", "segundos"};
constexpr std::string_view IDENTIFIERS[] = {"ley",     "tipo",   "piso",    "cama",     "fase",    "folio",    "folios",
                           "nivel",   "grado",  "inciso",  "numeral",  "literal", "decreto",  "estadio",
                           "glasgow", "cuaderno", "percentil", "articulo", "articulos", "habitacion"};
// Numbers of sections ("artículo 3.1.5") follow these.
constexpr std::string_view SECTIONS[] = {"articulo", "articulos", "numeral", "numerales"};
// Measures that are whole numbers: a "punto" or "coma" after their value is the
// spoken mark ("frecuencia respiratoria de veinte punto se ausculta …").
constexpr std::string_view WHOLE_MEASURES[] = {"frecuencia", "fc", "fr", "glasgow", "leucocitos", "plaquetas"};
// Words that join the two ends of a range ("y" only after "entre").
constexpr std::string_view RANGE_WORDS[] = {"a", "hasta"};

std::optional<int> digit_value(const std::optional<std::string>& w) {
  if (!w) return std::nullopt;
  const auto it = std::ranges::find(DIGIT_WORDS, *w);
  if (it == DIGIT_WORDS.end()) return std::nullopt;
  return static_cast<int>(it - DIGIT_WORDS.begin());
}

// Every token as a plain key once (nothing for a token that is not a word).
struct Lowered {
  std::vector<std::optional<std::string>> words;
  const std::optional<std::string>& operator[](std::size_t i) const {
    static const std::optional<std::string> none;
    return i < words.size() ? words[i] : none;
  }
};

std::span<const Tok> last(std::span<const Tok> output, std::size_t n) {
  return output.subspan(output.size() - std::min(n, output.size()));
}

std::optional<std::string> plain(const Tok& t) {
  if (!t.is_word()) return std::nullopt;
  return plain_key(t.text);
}

std::optional<std::string> previous_word(const Toks& output) {
  for (auto it = output.rbegin(); it != output.rend(); ++it) {
    if (it->is_word()) return plain(*it);
  }
  return std::nullopt;
}

bool any_plain_in(std::span<const Tok> tail, Words list) {
  return std::ranges::any_of(tail, [&](const Tok& t) { return in(plain(t), list); });
}

// The output written since the last dictated mark: a mark, a break, or a
// "punto"/"coma" that the punctuation stage will turn into one. A temperature
// or a pressure word before it belongs to another phrase.
// Only the last six tokens are ever looked at.
std::span<const Tok> since_mark(std::span<const Tok> output) {
  const std::size_t floor = output.size() > 6 ? output.size() - 6 : 0;
  std::size_t from = output.size();
  while (from > floor) {
    const Tok& t = output[from - 1];
    if (t.is_punct() || t.is_break() || commands::is_mark_word(output, from - 1)) break;
    --from;
  }
  return output.subspan(from);
}

// A "punto" or "coma" after a whole-number value is the spoken mark, not a
// decimal one: after a value spoken with thousands and units ("dos mil veinte
// punto …"; "doce mil coma cinco" stays 12000,5) and after measures that have
// no fraction ("frecuencia respiratoria de veinte punto se ausculta …").
bool decimal_is_mark(const Lowered& lw, std::size_t i, const Reading& r, std::span<const Tok> out) {
  const auto& first = lw[i];
  const bool spoken = first && !first->empty() && (first->front() < '0' || first->front() > '9');
  if (spoken && r.value >= 1000 && !in(lw[i + r.int_words - 1], MILLION_WORDS)) return true;
  return any_plain_in(last(since_mark(out), 4), WHOLE_MEASURES);
}

// A number already handled, kept so that the other end of a range can follow it.
struct Written {
  std::size_t from = 0, to = 0;  // its tokens in the output
  std::string text;              // its figures
  bool figures = false;          // written in figures
};

// Whether the output is that number and a word that joins a range to what follows.
bool range_follows(const std::optional<Written>& w, std::span<const Tok> out) {
  if (!w || w->to + 1 != out.size()) return false;
  const auto joint = plain(out.back());
  if (in(joint, RANGE_WORDS)) return true;
  return joint == "y" && w->from > 0 && plain(out[w->from - 1]) == "entre";
}

// Section numbers: two or more "punto" between numbers ("tres punto uno punto
// cinco" gives "3.1.5"); the number of tokens read, or nothing.
std::optional<std::pair<std::string, std::size_t>> section_number(std::span<const Tok> tokens, const Lowered& lw,
                                                                  std::size_t i) {
  auto c = parse_cardinal(tokens, i);
  if (!c) return std::nullopt;
  std::string text = std::to_string(c->value);
  std::size_t k = i + c->words;
  std::size_t dots = 0;
  while (lw[k] == "punto") {
    const auto next = parse_cardinal(tokens, k + 1);
    if (!next) break;
    text += "." + std::to_string(next->value);
    k += 1 + next->words;
    ++dots;
  }
  if (dots < 2) return std::nullopt;
  return std::pair{std::move(text), k - i};
}

// "3:40", "1,70": a value, a separator and two digits.
std::string joined(std::uint64_t a, char sep, std::uint64_t two_digits) {
  std::string out = std::to_string(a);
  out += sep;
  if (two_digits < 10) out += '0';
  out += std::to_string(two_digits);
  return out;
}

void copy(const Toks& in, std::size_t from, std::size_t to, Toks& out) {
  out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(from), in.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

std::string plain_key(std::string_view word) {
  if (std::ranges::all_of(word, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(word);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string out = spell::strip_accents(base::unicode::to_lower(word));
  for (std::size_t at = out.find("ñ"); at != std::string::npos; at = out.find("ñ", at)) out.replace(at, 2, "n");
  return out;
}

std::optional<Unit> unit_at(std::span<const Tok> tokens, std::size_t index) {
  // The rows' words and the tokens, both as plain keys: "milimetros" is "milímetros".
  static const std::vector<std::vector<std::string>> rows = [] {
    std::vector<std::vector<std::string>> all;
    for (const auto& row : UNITS) {
      auto& words = all.emplace_back();
      for (auto w : row.words) words.push_back(plain_key(w));
    }
    return all;
  }();
  std::array<std::optional<std::string>, 5> keys;
  for (std::size_t r = 0; r < UNITS.size(); ++r) {
    const auto& words = rows[r];
    if (index + words.size() > tokens.size()) continue;
    bool same = true;
    for (std::size_t n = 0; n < words.size() && same; ++n) {
      const Tok& t = tokens[index + n];
      if (!t.is_word()) {
        same = false;
        break;
      }
      if (!keys[n]) keys[n] = plain_key(t.text);
      same = *keys[n] == words[n];
    }
    if (same) return Unit{words.size(), UNITS[r].symbol};
  }
  return std::nullopt;
}

bool temperature_context(std::span<const Tok> output) { return any_plain_in(last(output, 6), TEMPERATURE); }

Toks apply(Toks tokens) {
  const std::size_t n = tokens.size();
  Lowered lw;
  lw.words.reserve(n);
  for (const auto& t : tokens) lw.words.push_back(plain(t));

  Toks out;
  out.reserve(n + 4);
  std::optional<Written> written;
  std::size_t i = 0;
  while (i < n) {
    // Four or more digit words dictated one by one are a code or an identifier.
    std::size_t run = 0;
    while (i + run < n && digit_value(lw[i + run]) && !in(lw[i + run + 1], MILLION_WORDS)) ++run;
    // After an identifier word two or three suffice: "cama dos uno cinco" is bed 215.
    if (run >= 4 || (run >= 2 && in(previous_word(out), IDENTIFIERS))) {
      std::string digits;
      for (std::size_t k = i; k < i + run; ++k) digits += static_cast<char>('0' + *digit_value(lw[k]));
      out.push_back(Tok::word(digits));
      i += run;
      continue;
    }

    const auto prev = previous_word(out);
    if (in(prev, SECTIONS)) {
      if (auto section = section_number(tokens, lw, i)) {
        out.push_back(Tok::word(section->first));
        i += section->second;
        continue;
      }
    }

    auto num = read_number(tokens, i);
    if (!num) {
      out.push_back(std::move(tokens[i++]));
      continue;
    }
    if (num->text.find(',') != std::string::npos && decimal_is_mark(lw, i, *num, out)) {
      num = Reading{group_thousands(num->value), num->int_words, num->value, num->int_words, num->lone_one};
    }
    const std::size_t j = i + num->used;
    const bool decimal = num->text.find(',') != std::string::npos;
    const auto& next = lw[j];
    const auto& after = lw[j + 1];

    // Clock time: "a las tres y cuarenta", "tres y veinte de la tarde".
    if (!decimal && num->int_words == 1 && num->value >= 1 && num->value <= 12 && next == "y") {
      const auto m = parse_cardinal(tokens, j + 1);
      const bool late = m && lw[j + m->words + 1] == "de" && lw[j + m->words + 2] == "la" &&
                        in(lw[j + m->words + 3], CLOCK_PERIODS);
      if (late || prev == "la" || prev == "las") {
        if (!m) {
          copy(tokens, i, j + 1, out);
          i = j + 1;
        } else if (m->value >= 13 && m->value <= 59) {
          out.push_back(Tok::word(joined(num->value, ':', m->value)));
          i = j + 1 + m->words;
        } else {
          copy(tokens, i, j + 1 + m->words, out);
          i = j + 1 + m->words;
        }
        continue;
      }
    }

    // Blood pressure. Both values are whole numbers: in "… sobre ochenta punto
    // setenta latidos" the "punto" ends the sentence, it is no decimal mark.
    if (!decimal && next == "sobre") {
      if (const auto d = parse_cardinal(tokens, j + 1)) {
        const std::size_t k = j + 1 + d->words;
        const bool context = any_plain_in(last(since_mark(out), 4), PRESSURE);
        out.push_back(Tok::word(num->text + "/" + group_thousands(d->value)));
        if (!unit_at(tokens, k) && context) out.push_back(Tok::word("mmHg"));
        i = k;
        continue;
      }
    }

    const auto unit = unit_at(tokens, j);
    const bool money = next == "pesos" || (next == "de" && after == "pesos");
    const bool date = next == "de" && in(after, MONTHS);
    const bool temperature = in(next, DEGREES) && (in(after, CELSIUS) || temperature_context(since_mark(out)));
    const bool measure = in(next, MEASURES);
    const bool identifier = in(prev, IDENTIFIERS);

    bool figures = unit || money || date || temperature || measure || identifier || decimal || num->value >= 11;
    if (num->lone_one) {
      figures = unit || measure || identifier || date || (decimal && lw[i] == "uno");
    }
    // Both ends of a range alike: "cada seis a ocho horas", "entre diez y cincuenta".
    const bool range = lw[i] != "un" && range_follows(written, out);
    if (range && !figures && written->figures) figures = true;
    if (range && figures && !written->figures) {
      const auto at = out.begin() + static_cast<std::ptrdiff_t>(written->from);
      out.erase(at, out.begin() + static_cast<std::ptrdiff_t>(written->to));
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(written->from), Tok::word(written->text));
    }
    const std::size_t from = out.size();
    const bool un = lw[i] == "un";
    const auto remember = [&](bool in_figures) {
      if (un) return written.reset();
      written = Written{from, out.size(), num->text, in_figures};
    };
    if (!figures) {
      copy(tokens, i, j, out);
      remember(false);
      i = j;
      continue;
    }

    if (money) {
      std::string text = num->text;
      if (!decimal && num->value > 999 && text.find('.') == std::string::npos) text.insert(text.size() - 3, ".");
      out.push_back(Tok::word("$" + text));
      i = next == "pesos" ? j + 1 : j + 2;
    } else if (temperature) {
      out.push_back(Tok::word(num->text));
      out.push_back(Tok::punct("°C"));
      i = in(after, CELSIUS) ? j + 2 : j + 1;
    } else if (unit) {
      std::string text = num->text;
      i = j + unit->words;
      // "un metro con setenta": metres and centimetres.
      if (unit->symbol == "m" && !decimal && num->value <= 2 && lw[i] == "con") {
        if (const auto c = parse_cardinal(tokens, i + 1); c && c->value >= 1 && c->value <= 99) {
          text = joined(num->value, ',', c->value);
          i += 1 + c->words;
        }
      }
      out.push_back(Tok::word(text));
      out.push_back(Tok::punct(unit->symbol));
    } else {
      out.push_back(Tok::word(num->text));
      i = j;
    }
    remember(true);
  }
  return out;
}

}  // namespace zentar::text::numbers
