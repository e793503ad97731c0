// Dictated words keep their ordinary meaning where a mark or a command cannot
// stand, and numbers keep their value; each table holds both sides: the word
// kept, and the command or reading that still works.
#include <gtest/gtest.h>

#include "stages_support.hpp"
#include "zentar/text/commands.hpp"
#include "zentar/text/corrector.hpp"
#include "zentar/text/numbers.hpp"

namespace zentar::text {
namespace {

struct Case {
  const char* dictated;
  const char* expected;
};

// Built without a speller: accents are not restored, so a word dictated
// without them comes back without them.
void expect_live(std::span<const Case> cases) {
  const Corrector c = Corrector::for_profile_with_templates({}, {}, false, nullptr);
  for (const auto& k : cases) EXPECT_EQ(c.correct(k.dictated), k.expected) << k.dictated;
}

TEST(WordSense, LonePuntoAndComaAfterWordsThatNeedMore) {
  const Case cases[] = {
      {"dolor en el punto de Erb", "Dolor en el punto de Erb"},
      {"despertó del coma", "Despertó del coma"},
      {"ingresa en un coma etílico", "Ingresa en un coma etílico"},
      {"estuvo a punto de caer", "Estuvo a punto de caer"},
      {"paciente en coma punto sin respuesta", "Paciente en coma. Sin respuesta"},
      {"herida de un punto de sutura", "Herida de un punto de sutura"},
      {"sin ningún punto doloroso", "Sin ningún punto doloroso"},
      {"diagnóstico dos puntos coma diabético", "Diagnóstico: coma diabético"},
      {"abrir paréntesis coma cerrar paréntesis", "(Coma)"},
      {"hola punto y aparte coma hiperosmolar", "Hola.\n\nComa hiperosmolar"},
      // Where a mark can stand the words are still the marks.
      {"tomó la dosis punto", "Tomó la dosis."},
      {"literal a punto siguiente", "Literal a. Siguiente"},
      {"para esto coma para aquello", "Para esto, para aquello"},
      {"llegó a casa coma comió", "Llegó a casa, comió"},
      {"paciente estable punto", "Paciente estable."},
  };
  expect_live(cases);
}

TEST(WordSense, MultiWordCommandsInsidePhrases) {
  const Case cases[] = {
      {"se canaliza una nueva línea arterial", "Se canaliza una nueva línea arterial"},
      {"se inicia un nuevo párrafo del informe", "Se inicia un nuevo párrafo del informe"},
      {"escala con veintidós puntos", "Escala con 22 puntos"},
      {"obtuvo treinta y dos puntos", "Obtuvo 32 puntos"},
      {"obtuvo ciento dos puntos", "Obtuvo 102 puntos"},
      {"es el punto final del tratamiento", "Es el punto final del tratamiento"},
      {"puso punto final al contrato", "Puso punto final al contrato"},
      {"en el punto y aparte", "En el punto y aparte"},
      // The commands themselves.
      {"conclusión dos puntos primero", "Conclusión: primero"},
      {"obtuvo dos puntos", "Obtuvo:"},
      {"hola nueva línea adiós", "Hola\nAdiós"},
      {"hola nuevo párrafo adiós", "Hola.\n\nAdiós"},
      {"fin del informe punto final", "Fin del informe."},
      {"antes punto final después", "Antes. Después"},
      {"treinta y dos puntos", "32 puntos"},
  };
  expect_live(cases);
}

TEST(WordSense, ComaTheDiagnosisBeforeItsKind) {
  const Case cases[] = {
      {"ingresa en coma hiperosmolar", "Ingresa en coma hiperosmolar"},
      {"se sospecha coma urémico", "Se sospecha coma urémico"},
      {"paciente en coma profundo", "Paciente en coma profundo"},
      {"cuadro compatible con hipotiroidismo y coma mixedematoso",
       "Cuadro compatible con hipotiroidismo y coma mixedematoso"},
      {"presenta coma diabético cetoacidótico", "Presenta coma diabético cetoacidótico"},
      {"evoluciona a coma hipoglucémico", "Evoluciona a coma hipoglucémico"},
      {"se mantiene coma inducido con midazolam", "Se mantiene coma inducido con midazolam"},
      {"sospecha de coma etílico coma sin trauma", "Sospecha de coma etílico, sin trauma"},
      {"Glasgow tres coma Vigil", "Glasgow 3 coma Vigil"},
      // The mark where a comma can stand.
      {"dolor abdominal coma náuseas", "Dolor abdominal, náuseas"},
      {"paciente consciente coma orientado", "Paciente consciente, orientado"},
      {"coma hepático", "Coma hepático"},
      {"ictericia coma ascitis coma encefalopatía", "Ictericia, ascitis, encefalopatía"},
  };
  expect_live(cases);
}

TEST(WordSense, ComaTheVerbBeforeWhatIsEaten) {
  const Case cases[] = {
      {"se le pide que coma despacio", "Se le pide que coma despacio"},
      {"no coma alimentos salados", "No coma alimentos salados"},
      {"se recomienda que no coma grasas ni coma dulces", "Se recomienda que no coma grasas ni coma dulces"},
      {"que se coma las frutas", "Que se coma las frutas"},
      {"se le indica que coma más", "Se le indica que coma más"},
      {"que lo coma entre comidas", "Que lo coma entre comidas"},
      {"se le explica que se coma toda la porción", "Se le explica que se coma toda la porción"},
      // The mark: the next word may open a clause after a comma, or nothing makes the verb certain.
      {"refiere que no coma nada más", "Refiere que no, nada más"},
      {"no coma refiere dolor", "No, refiere dolor"},
      {"dice que coma si puede", "Dice que, si puede"},
      {"niega fiebre coma alimentos bien tolerados", "Niega fiebre, alimentos bien tolerados"},
      {"come poco coma duerme mal", "Come poco, duerme mal"},
  };
  expect_live(cases);
}

TEST(WordSense, TwoPointsThatChanged) {
  const Case cases[] = {
      {"el puntaje sube dos puntos respecto al ingreso", "El puntaje sube 2 puntos respecto al ingreso"},
      {"el Glasgow bajó dos puntos con respecto a la valoración previa",
       "El Glasgow bajó 2 puntos con respecto a la valoración previa"},
      {"la escala disminuyó dos puntos de catorce a doce", "La escala disminuyó 2 puntos de 14 a 12"},
      {"la saturación cae dos puntos por debajo de la meta", "La saturación cae 2 puntos por debajo de la meta"},
      {"ha mejorado dos puntos en la escala de Rankin", "Ha mejorado 2 puntos en la escala de Rankin"},
      {"el NIHSS empeora casi dos puntos más", "El NIHSS empeora casi 2 puntos más"},
      {"la hemoglobina desciende dos puntos por encima de lo esperado",
       "La hemoglobina desciende 2 puntos por encima de lo esperado"},
      {"varió dos puntos menos que ayer", "Varió 2 puntos menos que ayer"},
      {"baja uno o dos puntos", "Baja uno o 2 puntos"},
      {"varía de uno a dos puntos", "Varía de 1 a 2 puntos"},
      {"entre uno y dos puntos", "Entre 1 y 2 puntos"},
      // A heading or a list still gets its colon.
      {"cuadro clínico dos puntos dolor torácico", "Cuadro clínico: dolor torácico"},
      {"sube dos puntos dolor y fiebre", "Sube: dolor y fiebre"},
      {"plan dos puntos de acuerdo con la evolución", "Plan: de acuerdo con la evolución"},
      {"literal a dos puntos el demandante", "Literal a: el demandante"},
      {"uno y dos puntos presentes", "Uno y: presentes"},
      {"mejora dos puntos", "Mejora:"},
  };
  expect_live(cases);
}

TEST(WordSense, NewLineAndParagraphApartInsideANounPhrase) {
  const Case cases[] = {
      {"se inicia una nueva línea de tratamiento", "Se inicia una nueva línea de tratamiento"},
      {"requiere nueva línea de antibióticos", "Requiere nueva línea de antibióticos"},
      {"se plantea nueva línea terapéutica", "Se plantea nueva línea terapéutica"},
      {"nueva línea para quimioterapia", "Nueva línea para quimioterapia"},
      {"merece un punto aparte en el análisis", "Merece un punto aparte en el análisis"},
      {"este tema merece otro punto aparte", "Este tema merece otro punto aparte"},
      {"lo trato en un punto y aparte", "Lo trato en un punto y aparte"},
      {"el punto y seguido", "El punto y seguido"},
      {"queda un signo de interrogación sobre el diagnóstico",
       "Queda un signo de interrogación sobre el diagnóstico"},
      // The commands where a break or a mark can stand.
      {"paciente estable nueva línea", "Paciente estable\n"},
      {"paciente estable nueva línea control en un mes", "Paciente estable\nControl en 1 mes"},
      {"hola punto aparte adiós", "Hola.\n\nAdiós"},
      {"hola punto seguido adiós", "Hola. Adiós"},
      {"tiene fiebre signo de interrogación", "Tiene fiebre?"},
      {"otro punto y coma", "Otro;"},
  };
  expect_live(cases);
}

TEST(NumberSense, NoDecimalAcrossABoundary) {
  const Case cases[] = {
      {"frecuencia respiratoria de veinte punto se ausculta murmullo",
       "Frecuencia respiratoria de 20. Se ausculta murmullo"},
      {"frecuencia cardíaca de ochenta y dos punto cinco pacientes más", "Frecuencia cardíaca de 82. Cinco pacientes más"},
      {"fc noventa coma dos soplos", "Fc 90, dos soplos"},
      {"glasgow de quince punto tres pupilas", "Glasgow de 15. Tres pupilas"},
      {"leucocitos doce mil cuatrocientos punto dos", "Leucocitos 12.400. Dos"},
      {"plaquetas de doscientos mil punto uno", "Plaquetas de 200.000. Uno"},
      {"nació en dos mil veinte punto cinco hermanos", "Nació en 2020. Cinco hermanos"},
      // Measures that have fractions keep them; so does a value ending in "mil".
      {"temperatura treinta y seis punto ocho grados", "Temperatura 36,8 °C"},
      {"doce mil coma cinco", "12000,5"},
      {"hemoglobina de doce punto cinco", "Hemoglobina de 12,5"},
      {"frecuencia de veinte punto fiebre de treinta y ocho punto dos",
       "Frecuencia de 20. Fiebre de 38,2"},
  };
  expect_live(cases);
}

TEST(NumberSense, DecimalsAndIdentifiersDigitByDigit) {
  const Case cases[] = {
      {"potasio de tres punto cuatro cinco", "Potasio de 3,45"},
      {"troponina cero coma cero cero dos", "Troponina 0,002"},
      {"creatinina uno punto cero siete", "Creatinina 1,07"},
      {"ph siete punto tres cinco cero", "Ph 7,350"},
      {"cama dos uno cinco", "Cama 215"},
      {"habitacion tres cero dos", "Habitacion 302"},
      {"folio cuatro dos", "Folio 42"},
      // A single digit or a cardinal after the mark reads as before.
      {"potasio de tres punto cuatro", "Potasio de 3,4"},
      {"treinta y seis punto veinticinco", "36,25"},
      {"cama dos", "Cama 2"},
      {"trajo dos tres pacientes", "Trajo dos tres pacientes"},
  };
  expect_live(cases);
}

TEST(NumberSense, DottedSectionNumbers) {
  const Case cases[] = {
      {"artículo tres punto uno punto cinco", "Artículo 3.1.5"},
      {"numeral dos punto tres punto uno del anexo", "Numeral 2.3.1 del anexo"},
      {"articulo diez punto dos punto cuatro punto uno", "Articulo 10.2.4.1"},
      // One "punto" is a decimal or the mark, as before.
      {"artículo mil quinientos treinta y tres punto", "Artículo 1533."},
      {"tres punto uno punto cinco", "3,1. Cinco"},
  };
  expect_live(cases);
}

TEST(NumberSense, ContextStopsAtADictatedMark) {
  const Case cases[] = {
      {"sin fiebre coma codo en flexión de cuarenta y cinco grados", "Sin fiebre, codo en flexión de 45 grados"},
      {"fiebre punto rodilla a noventa grados", "Fiebre. Rodilla a 90 grados"},
      {"pa estable coma soplo tres sobre seis", "Pa estable, soplo 3/6"},
      {"ta normal punto y aparte soplo tres sobre seis", "Ta normal.\n\nSoplo 3/6"},
      // Inside one phrase the context still counts.
      {"fiebre de treinta y ocho grados", "Fiebre de 38 °C"},
      {"pa de ciento veinte sobre ochenta", "Pa de 120/80 mmHg"},
      {"dolor en el punto de Erb con fiebre de treinta y ocho grados",
       "Dolor en el punto de Erb con fiebre de 38 °C"},
  };
  expect_live(cases);
}

TEST(NumberSense, WordListsWithoutAccents) {
  const Case cases[] = {
      {"tres dias", "3 dias"},
      {"dos semanas", "2 semanas"},
      {"cinco anos", "5 anos"},
      {"a las tres y veinte de la manana", "A las 3:20 de la manana"},
      {"cinco de Setiembre", "5 de Setiembre"},
      {"articulo cinco", "Articulo 5"},
      {"habitacion cuatro", "Habitacion 4"},
      {"cinco milimetros", "5 mm"},
      {"treinta y ocho grados centigrados", "38 °C"},
      // Accented spellings as before.
      {"tres días", "3 días"},
      {"cinco años", "5 años"},
      {"tres pacientes", "Tres pacientes"},
  };
  expect_live(cases);
}

TEST(NumberSense, BothEndsOfARangeAlike) {
  const Case cases[] = {
      {"cada seis a ocho horas", "Cada 6 a 8 horas"},
      {"entre diez y cincuenta", "Entre 10 y 50"},
      {"de dos a quince días", "De 2 a 15 días"},
      {"de quince a tres", "De 15 a 3"},
      {"de uno a doce meses", "De 1 a 12 meses"},
      // No range, or neither end in figures.
      {"de dos a tres veces", "De dos a tres veces"},
      {"diez y cincuenta", "Diez y 50"},
      {"dos pacientes a quince metros", "Dos pacientes a 15 m"},
      {"entre un paciente y quince", "Entre un paciente y 15"},
  };
  expect_live(cases);
}

TEST(NumberSense, CommandWordsLeftAsWordsStopNoContext) {
  const Toks t = tokens::tokenize("fiebre en el punto de Erb");
  EXPECT_FALSE(commands::is_mark_word(t, 3));
  EXPECT_TRUE(commands::is_mark_word(tokens::tokenize("fiebre punto"), 1));
  EXPECT_FALSE(commands::is_mark_word(tokens::tokenize("fiebre puntos"), 1));
  EXPECT_EQ(numbers::plain_key("AÑOS Días"), "anos dias");
}

}  // namespace
}  // namespace zentar::text
