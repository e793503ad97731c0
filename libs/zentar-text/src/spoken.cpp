#include <array>
#include <utility>

#include "zentar/text/numbers.hpp"

namespace zentar::text::numbers {

namespace {
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 64> SMALL = {{
    {"cero", 0},          {"un", 1},           {"uno", 1},           {"una", 1},
    {"dos", 2},           {"tres", 3},         {"cuatro", 4},        {"cinco", 5},
    {"seis", 6},          {"siete", 7},        {"ocho", 8},          {"nueve", 9},
    {"diez", 10},         {"once", 11},        {"doce", 12},         {"trece", 13},
    {"catorce", 14},      {"quince", 15},      {"dieciseis", 16},    {"dieciséis", 16},
    {"diecisiete", 17},   {"dieciocho", 18},   {"diecinueve", 19},   {"veinte", 20},
    {"veintiun", 21},     {"veintiún", 21},    {"veintiuno", 21},    {"veintiuna", 21},
    {"veintidos", 22},    {"veintidós", 22},   {"veintitres", 23},   {"veintitrés", 23},
    {"veinticuatro", 24}, {"veinticinco", 25}, {"veintiseis", 26},   {"veintiséis", 26},
    {"veintisiete", 27},  {"veintiocho", 28},  {"veintinueve", 29},  {"treinta", 30},
    {"cuarenta", 40},     {"cincuenta", 50},   {"sesenta", 60},      {"setenta", 70},
    {"ochenta", 80},      {"noventa", 90},     {"cien", 100},        {"ciento", 100},
    {"doscientos", 200},  {"doscientas", 200}, {"trescientos", 300}, {"trescientas", 300},
    {"cuatrocientos", 400}, {"cuatrocientas", 400}, {"quinientos", 500}, {"quinientas", 500},
    {"seiscientos", 600}, {"seiscientas", 600}, {"setecientos", 700}, {"setecientas", 700},
    {"ochocientos", 800}, {"ochocientas", 800}, {"novecientos", 900}, {"novecientas", 900},
}};
}  // namespace

std::optional<std::uint64_t> small_value(std::string_view word) {
  for (const auto& [w, v] : SMALL) {
    if (w == word) return v;
  }
  return std::nullopt;
}

bool is_number_word(std::string_view word) {
  return small_value(word).has_value() || word == "mil" || word == "millon" || word == "millón" ||
         word == "millones";
}

}  // namespace zentar::text::numbers
