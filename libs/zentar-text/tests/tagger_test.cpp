#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "tagger_fixture.hpp"
#include "zentar/base/utf8.hpp"

namespace zentar::text {
namespace {

using fixtures::fixture_tagger;
using fixtures::terms_of;
using Found = std::vector<std::pair<std::string, TermKind>>;
constexpr auto MED = TermKind::medicamento, ENF = TermKind::enfermedad, ANA = TermKind::anatomia,
               EXA = TermKind::examen, PRO = TermKind::procedimiento;

struct Case {
  const char* text;
  Found want;
};

void expect_terms(std::span<const Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(terms_of(fixture_tagger().tag(c.text)), c.want) << c.text;
}

TEST(TermTaggerTag, ScanFindsTheLongestTermAndSkipsIdioms) {
  const Case cases[] = {
      {"", {}},
      {"nada clínico aquí", {}},
      {"Saturación de oxígeno 95", {}},  // the idiom covers a drug name
      {"oxígeno por cánula", {{"oxígeno", MED}}},
      {"dolor en fosa ilíaca derecha", {{"fosa ilíaca derecha", ANA}}},
      {"HEMOGRAMA y Fémur", {{"HEMOGRAMA", EXA}, {"Fémur", ANA}}},
      {"CK-MB 5", {{"CK-MB", EXA}}},
      {"hepatitis B", {{"hepatitis B", EXA}}},
      {"costilla cervical", {{"costilla cervical", ENF}}},
      {"Albúmina", {{"Albúmina", MED}}},
      {"atorvastatina y ezetimiba", {{"atorvastatina", MED}}},
      {"sulfato ferroso", {{"sulfato ferroso", MED}}},
      {"paciente con hipertensión   arterial", {{"hipertensión   arterial", ENF}}},
      // Electrolytes followed by a figure are laboratory values.
      {"potasio 4,2", {{"potasio", EXA}}},
      {"Potasio 4", {{"Potasio", EXA}}},
      {"potasio oral", {{"potasio", MED}}},
      {"potasio", {{"potasio", MED}}},
      // "de pie" is the foot only after a foot part, a clinical word or before a side.
      {"estaba de pie", {}},
      {"dolor de pie", {{"pie", ANA}}},
      {"fractura de pie derecho", {{"pie derecho", ANA}}},
      // An idiom is tried only where the scan stands.
      {"colonoscopia frente a la sala", {{"colonoscopia", PRO}}},
  };
  expect_terms(cases);
}

TEST(TermTaggerTag, AnatomyCompounds) {
  const Case cases[] = {
      {"borde de la tibia", {{"borde de la tibia", ANA}}},
      {"borde, tibia", {{"tibia", ANA}}},
      {"hueso fémur", {{"hueso fémur", ANA}}},
      {"vértebra L4", {{"vértebra L4", ANA}}},
      {"vértebras L4-L5", {{"vértebras L4-L5", ANA}}},
      {"vértebra L4-", {{"vértebra", ANA}}},
      {"primer molar", {{"primer molar", ANA}}},
      {"ligamento de Treitz", {{"ligamento de Treitz", ANA}}},
      {"ligamento de treitz", {{"ligamento", ANA}}},
      {"uña de pie", {{"uña de pie", ANA}}},
      {"pares craneales III y IV", {{"pares craneales III y IV", ANA}}},
      {"arteria vertebral izquierda", {{"arteria vertebral izquierda", ANA}}},
      {"arteria grande", {}},  // a head word alone is never a term
      {"región", {}},
      {"tibia derecha y tibia izquierda", {{"tibia derecha", ANA}, {"tibia izquierda", ANA}}},
      // A drug inside stays a drug; the head word next to it makes nothing.
      {"zona potasio", {{"potasio", MED}}},
  };
  expect_terms(cases);
}

TEST(TermTaggerTag, DoubleSenseWordsNeedAClinicalContext) {
  const Case cases[] = {
      {"dolor en la mamá", {}},
      {"dolor en la mama derecha", {{"mama derecha", ANA}}},
      {"fractura de radio", {{"radio", ANA}}},
      {"fractura. Escuchaba la radio", {}},
      {"Radio: ver nota", {{"Radio", ANA}}},
      {"Radio ver nota", {}},
      {"tiene una mancha en la frente", {{"frente", ANA}}},
      {"está en la frente del edificio", {}},
      {"dolor, radio", {}},
      {"dolor en el codo, radio", {{"codo", ANA}, {"radio", ANA}}},
      {"Radio derecho.", {{"Radio derecho", ANA}}},
      {"el radio derecho", {{"radio derecho", ANA}}},  // three words make a short phrase
      {"vi el radio derecho", {}},
      {"golpe en la boca y el radio", {{"boca", ANA}, {"radio", ANA}}},
      // A kept hit of another kind brings a neighbour back on the second pass.
      {"losartán y radio", {{"losartán", MED}, {"radio", ANA}}},
      {"es mi mano derecha", {}},
      {"habla inglés", {}},
      {"Iris normal", {{"Iris", ANA}}},
      {"vino Iris", {}},
      {"iris normal", {{"iris", ANA}}},
      // Drugs, diseases, examinations and procedures always stay.
      {"al frente dislipidemia", {{"dislipidemia", ENF}}},
  };
  expect_terms(cases);
}

TEST(TermTaggerTag, PositionsAreCharactersAndTermIsTheTextsOwn) {
  const std::string text = "Ñoño: Fémur y ACETAMINOFÉN 500 mg; fosa ilíaca derecha.";
  const auto hits = fixture_tagger().tag(text);
  ASSERT_EQ(hits.size(), 3u);
  const std::u32string chars = base::utf8::decode(text);
  for (const TermHit& h : hits) {
    ASSERT_LE(h.end, chars.size());
    EXPECT_EQ(base::utf8::encode(chars.substr(h.start, h.end - h.start)), h.term);
  }
  EXPECT_EQ(hits[0].start, 6u);
  EXPECT_EQ(hits[0].end, 11u);
  EXPECT_EQ(hits[1].term, "ACETAMINOFÉN");
  EXPECT_EQ(hits[1].kind, MED);
  EXPECT_EQ(hits[2].start, 35u);
  EXPECT_EQ(hits[2].term, "fosa ilíaca derecha");
}

TEST(TermTaggerTag, AnyBytesGiveAnAnswer) {
  const TermTagger& t = fixture_tagger();
  // Broken bytes inside a term read as U+FFFD and keep the term valid text.
  const auto hits = t.tag("fosa\xff ilíaca derecha");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].term, "fosa\uFFFD ilíaca derecha");
  EXPECT_EQ(hits[0].end, 20u);
  EXPECT_TRUE(base::utf8::valid(hits[0].term));

  std::mt19937 rng(7);
  std::string noise(1 << 16, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  for (const TermHit& h : t.tag(noise)) EXPECT_TRUE(base::utf8::valid(h.term));

  // A megabyte of dictation: every term found, in order.
  const std::string piece = "Fractura de radio derecho, losartán 50 mg y potasio 4,2; mano de obra. ";
  std::string big;
  while (big.size() < (1u << 20)) big += piece;
  const auto many = t.tag(big);
  const std::size_t pieces = big.size() / piece.size();
  ASSERT_EQ(many.size(), 3 * pieces);
  for (std::size_t k = 1; k < many.size(); ++k) EXPECT_LT(many[k - 1].start, many[k].start);
}

TEST(TermTaggerTag, OneTaggerServesManyThreads) {
  const TermTagger& t = fixture_tagger();
  const std::string text = "Losartán 50 mg, dolor en la mama derecha, colonoscopia y vértebras L4-L5.";
  const auto want = t.tag(text);
  std::vector<std::vector<TermHit>> got(4);
  {
    std::vector<std::jthread> threads;
    for (auto& g : got)
      threads.emplace_back([&] {
        for (int k = 0; k < 50; ++k) g = t.tag(text);
      });
  }
  for (const auto& g : got) EXPECT_EQ(g, want);
}

}  // namespace
}  // namespace zentar::text
