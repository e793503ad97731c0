#pragma once
// A tagger built from small, readable fixture lists. The three short lists
// that ship with the product (confusable pairs and everyday drug names) are
// used as they are.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zentar/text/tagger.hpp"

namespace zentar::text::testing {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline const TermTagger& fixture_tagger() {
  static const TermTagger tagger = [] {
    const std::filesystem::path root = ZENTAR_SOURCE_DIR;
    const auto fixture = [&](const char* name) {
      return read_text(root / "libs/zentar-text/tests/fixtures/tagger" / name);
    };
    const auto shipped = [&](const char* name) { return read_text(root / "data" / name); };
    const std::string texts[] = {
        fixture("anatomia.txt"),         fixture("enfermedades.txt"),
        fixture("examenes.txt"),         fixture("procedimientos.txt"),
        fixture("marcas.txt"),           shipped("confusiones_examenes.txt"),
        shipped("confusiones_medicamentos.txt"), fixture("anatomia_inicial.txt"),
        fixture("anatomia_dictada.txt"), fixture("enfermedades_frecuentes.txt"),
        fixture("examenes_inicial.txt"), fixture("procedimientos_inicial.txt"),
        fixture("medicamentos.txt"),     shipped("medicamentos_locales.txt"),
    };
    return TermTagger(TermLists{texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], texts[7],
                                texts[8], texts[9], texts[10], texts[11], texts[12], texts[13]});
  }();
  return tagger;
}

// The hits as (term, kind) pairs, easy to compare in tables.
inline std::vector<std::pair<std::string, TermKind>> terms_of(const std::vector<TermHit>& hits) {
  std::vector<std::pair<std::string, TermKind>> out;
  for (const TermHit& h : hits) out.emplace_back(h.term, h.kind);
  return out;
}

}  // namespace zentar::text::testing
