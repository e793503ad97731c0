#include <gtest/gtest.h>

#include "zentar/base/utf8.hpp"
#include "zentar/data/data.hpp"
#include "zentar/text/tagger.hpp"

namespace zentar::text {
namespace {

// Character position of the first occurrence of `part` in `text`.
std::size_t char_pos(std::string_view text, std::string_view part) {
  const std::size_t at = text.find(part);
  EXPECT_NE(at, std::string_view::npos) << part;
  return base::utf8::count(text.substr(0, at));
}

TEST(TermTaggerBuiltin, ClinicalNote) {
  if (!data::file("anatomia.txt")) GTEST_SKIP() << "the long term lists are not built in yet";
  const TermTagger tagger = TermTagger::builtin();
  const std::string note =
      "Paciente de 58 años con hipertensión arterial, en tratamiento con losartán 50 mg cada 12 horas y "
      "acetaminofén 500 mg si hay dolor. Consulta por dolor en la rodilla derecha desde hace tres días. "
      "Se solicita hemograma. Antecedente de colecistectomía. Refiere que escucha la radio en las tardes, "
      "que se sienta al frente de la casa y que al saludar le dio la mano al médico.";
  struct Want {
    const char* term;
    TermKind kind;
    std::vector<std::string> confusions;  // the listed confusions, which come first
  };
  const Want want[] = {
      {"hipertensión arterial", TermKind::enfermedad, {}},
      {"losartán", TermKind::medicamento, {"valsartán"}},
      {"acetaminofén", TermKind::medicamento, {}},
      {"rodilla derecha", TermKind::anatomia, {}},
      {"hemograma", TermKind::examen, {}},
      {"colecistectomía", TermKind::procedimiento, {"colectomía"}},
  };
  const auto hits = tagger.tag(note);
  ASSERT_EQ(hits.size(), std::size(want));
  for (std::size_t k = 0; k < hits.size(); ++k) {
    const TermHit& h = hits[k];
    EXPECT_EQ(h.term, want[k].term);
    EXPECT_EQ(h.kind, want[k].kind) << h.term;
    EXPECT_EQ(h.start, char_pos(note, want[k].term)) << h.term;
    EXPECT_EQ(h.end, h.start + base::utf8::count(want[k].term)) << h.term;
    if (h.kind == TermKind::enfermedad || h.kind == TermKind::anatomia) {
      EXPECT_TRUE(h.alternatives.empty()) << h.term;
    } else {
      ASSERT_GE(h.alternatives.size(), want[k].confusions.size()) << h.term;
      EXPECT_LE(h.alternatives.size(), std::max<std::size_t>(3, want[k].confusions.size())) << h.term;
      EXPECT_TRUE(std::equal(want[k].confusions.begin(), want[k].confusions.end(), h.alternatives.begin()))
          << h.term;
    }
  }
}

}  // namespace
}  // namespace zentar::text
