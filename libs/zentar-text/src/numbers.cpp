#include <algorithm>

#include "zentar/base/unicode.hpp"
#include "zentar/text/numbers.hpp"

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

constexpr std::array<std::string_view, 10> DIGIT_WORDS = {"cero",  "uno",  "dos",   "tres",  "cuatro",
                                                          "cinco", "seis", "siete", "ocho", "nueve"};
constexpr std::string_view MILLION_WORDS[] = {"mil", "millon", "millón", "millones"};
constexpr std::string_view CLOCK_PERIODS[] = {"tarde", "noche", "mañana", "madrugada"};
constexpr std::string_view MONTHS[] = {"enero", "febrero", "marzo",   "abril",   "mayo",      "junio",    "julio",
                      "agosto", "septiembre", "setiembre", "octubre", "noviembre", "diciembre"};
constexpr std::string_view DEGREES[] = {"grado", "grados"};
constexpr std::string_view CELSIUS[] = {"celsius", "centigrados", "centígrados"};
constexpr std::string_view TEMPERATURE[] = {"t°", "fiebre", "febril", "temperatura"};
constexpr std::string_view PRESSURE[] = {"arterial", "ta", "pa"};
constexpr std::string_view MEASURES[] = {"g",     "m",      "%",      "cm",     "mg",      "kg",     "ml",      "mes",
                        "°c",    "año",    "día",    "hora",   "años",    "meses",  "días",    "horas",
                        "semana", "minuto", "puntos", "semanas", "minutos", "latidos", "segundos"};
constexpr std::string_view IDENTIFIERS[] = {"ley",     "tipo",   "piso",    "cama",     "fase",    "folio",    "folios",
                           "nivel",   "grado",  "inciso",  "numeral",  "literal", "decreto",  "estadio",
                           "glasgow", "cuaderno", "percentil", "artículo", "artículos", "habitación"};

std::optional<int> digit_value(const std::optional<std::string>& w) {
  if (!w) return std::nullopt;
  const auto it = std::ranges::find(DIGIT_WORDS, *w);
  if (it == DIGIT_WORDS.end()) return std::nullopt;
  return static_cast<int>(it - DIGIT_WORDS.begin());
}

// Every token lower-cased once (nothing for a token that is not a word).
struct Lowered {
  std::vector<std::optional<std::string>> words;
  const std::optional<std::string>& operator[](std::size_t i) const {
    static const std::optional<std::string> none;
    return i < words.size() ? words[i] : none;
  }
};

bool any_word_in(std::span<const Tok> tail, Words list) {
  return std::ranges::any_of(tail, [&](const Tok& t) { return in(t.lower(), list); });
}

std::span<const Tok> last(std::span<const Tok> output, std::size_t n) {
  return output.subspan(output.size() - std::min(n, output.size()));
}

std::optional<std::string> previous_word(const Toks& output) {
  for (auto it = output.rbegin(); it != output.rend(); ++it) {
    if (it->is_word()) return it->lower();
  }
  return std::nullopt;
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

std::optional<Unit> unit_at(std::span<const Tok> tokens, std::size_t index) {
  for (const auto& row : UNITS) {
    if (index + row.words.size() > tokens.size()) continue;
    bool same = true;
    for (std::size_t n = 0; n < row.words.size() && same; ++n) {
      const Tok& t = tokens[index + n];
      same = t.is_word() && base::unicode::to_lower(t.text) == row.words[n];
    }
    if (same) return Unit{row.words.size(), row.symbol};
  }
  return std::nullopt;
}

bool temperature_context(std::span<const Tok> output) { return any_word_in(last(output, 6), TEMPERATURE); }

Toks apply(Toks tokens) {
  const std::size_t n = tokens.size();
  Lowered lw;
  lw.words.reserve(n);
  for (const auto& t : tokens) lw.words.push_back(t.lower());

  Toks out;
  out.reserve(n + 4);
  std::size_t i = 0;
  while (i < n) {
    // Four or more digit words dictated one by one are a code or an identifier.
    std::size_t run = 0;
    while (i + run < n && digit_value(lw[i + run]) && !in(lw[i + run + 1], MILLION_WORDS)) ++run;
    if (run >= 4) {
      std::string digits;
      for (std::size_t k = i; k < i + run; ++k) digits += static_cast<char>('0' + *digit_value(lw[k]));
      out.push_back(Tok::word(digits));
      i += run;
      continue;
    }

    const auto num = read_number(tokens, i);
    if (!num) {
      out.push_back(std::move(tokens[i++]));
      continue;
    }
    const std::size_t j = i + num->used;
    const bool decimal = num->text.find(',') != std::string::npos;
    const auto& next = lw[j];
    const auto& after = lw[j + 1];
    const auto prev = previous_word(out);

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
        const bool context = any_word_in(last(out, 4), PRESSURE);
        out.push_back(Tok::word(num->text + "/" + group_thousands(d->value)));
        if (!unit_at(tokens, k) && context) out.push_back(Tok::word("mmHg"));
        i = k;
        continue;
      }
    }

    const auto unit = unit_at(tokens, j);
    const bool money = next == "pesos" || (next == "de" && after == "pesos");
    const bool date = next == "de" && in(after, MONTHS);
    const bool temperature = in(next, DEGREES) && (in(after, CELSIUS) || temperature_context(out));
    const bool measure = in(next, MEASURES);
    const bool identifier = in(prev, IDENTIFIERS);

    bool figures = unit || money || date || temperature || measure || identifier || decimal || num->value >= 11;
    if (num->lone_one) {
      figures = unit || measure || identifier || date || (decimal && lw[i] == "uno");
    }
    if (!figures) {
      copy(tokens, i, j, out);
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
  }
  return out;
}

}  // namespace zentar::text::numbers
