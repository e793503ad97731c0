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
  const TermTagger tagger = TermTagger::builtin();
  const std::string note =
      "Paciente de 58 años con hipertensión arterial, en tratamiento con losartán 50 mg cada 12 horas y "
      "acetaminofén 500 mg si hay dolor. Consulta por dolor en la rodilla derecha desde hace tres días. "
      "Se solicita hemograma. Antecedente de colecistectomía. Refiere que escucha la radio en las tardes, "
      "que se sienta al frente de la casa y que al saludar le dio la mano al médico.";
  struct Want {
    const char* term;
    TermKind kind;
    std::vector<std::string> alternatives;  // listed confusions first, then the nearest names
  };
  const Want want[] = {
      {"hipertensión arterial", TermKind::enfermedad, {}},
      {"losartán", TermKind::medicamento, {"valsartán", "olmesartán", "telmisartán"}},
      {"acetaminofén", TermKind::medicamento, {}},
      {"rodilla derecha", TermKind::anatomia, {}},
      {"hemograma", TermKind::examen, {"ecografía", "espermograma", "ionograma"}},
      {"colecistectomía", TermKind::procedimiento, {"colectomía", "meniscectomía", "colonoscopia"}},
  };
  const auto hits = tagger.tag(note);
  ASSERT_EQ(hits.size(), std::size(want));
  for (std::size_t k = 0; k < hits.size(); ++k) {
    const TermHit& h = hits[k];
    EXPECT_EQ(h.term, want[k].term);
    EXPECT_EQ(h.kind, want[k].kind) << h.term;
    EXPECT_EQ(h.start, char_pos(note, want[k].term)) << h.term;
    EXPECT_EQ(h.end, h.start + base::utf8::count(want[k].term)) << h.term;
    EXPECT_EQ(h.alternatives, want[k].alternatives) << h.term;
  }
}

// Everyday clinical sentences: each term is found whole and with its kind.
TEST(TermTaggerBuiltin, CommonTermsGetTheirKind) {
  const TermTagger tagger = TermTagger::builtin();
  const std::string note =
      "Paciente con diabetes mellitus tipo 2 en manejo con metformina 850 mg, ingresa por neumonía adquirida en la "
      "comunidad. Se inicia ceftriaxona 1 g y enoxaparina 40 mg subcutánea. Dolor en el hipocondrio derecho y edema "
      "del miembro inferior izquierdo. Se solicita radiografía de tórax, ecografía abdominal y creatinina. Fractura "
      "del radio distal derecho. Se programa apendicectomía laparoscópica. Omeprazol, dipirona e ibuprofeno. "
      "Insuficiencia cardíaca. Enfermedad pulmonar obstructiva crónica. Tomografía de cráneo simple.";
  const std::pair<const char*, TermKind> want[] = {
      {"diabetes mellitus tipo 2", TermKind::enfermedad},
      {"metformina", TermKind::medicamento},
      {"neumonía adquirida en la comunidad", TermKind::enfermedad},
      {"ceftriaxona", TermKind::medicamento},
      {"enoxaparina", TermKind::medicamento},
      {"hipocondrio derecho", TermKind::anatomia},
      {"edema", TermKind::enfermedad},
      {"miembro inferior izquierdo", TermKind::anatomia},
      {"radiografía de tórax", TermKind::examen},
      {"ecografía abdominal", TermKind::examen},
      {"creatinina", TermKind::examen},
      {"Fractura", TermKind::enfermedad},
      {"radio distal derecho", TermKind::anatomia},
      {"apendicectomía laparoscópica", TermKind::procedimiento},
      {"Omeprazol", TermKind::medicamento},
      {"dipirona", TermKind::medicamento},
      {"ibuprofeno", TermKind::medicamento},
      {"Insuficiencia cardíaca", TermKind::enfermedad},
      {"Enfermedad pulmonar obstructiva crónica", TermKind::enfermedad},
      {"Tomografía de cráneo simple", TermKind::examen},
  };
  const auto hits = tagger.tag(note);
  std::vector<std::pair<std::string, TermKind>> got;
  for (const auto& h : hits) got.emplace_back(h.term, h.kind);
  std::vector<std::pair<std::string, TermKind>> expected(std::begin(want), std::end(want));
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace zentar::text
