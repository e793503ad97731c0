#pragma once
// A clinical dictation of about 150 words, as the product server returns it
// (lower case, spoken numbers and punctuation), shared by tests and benchmarks.
#include <string_view>

namespace zentar::test_support {

inline constexpr std::string_view CLINICAL_DICTATION =
    "paciente femenina de cincuenta y ocho años con antecedente de hipertension arterial y diabetes mellitus tipo dos "
    "consulta por dolor toracico de tres dias de evolucion punto al examen fisico tension arterial ciento cuarenta "
    "sobre noventa coma frecuencia cardiaca ochenta y dos latidos por minuto coma temperatura treinta y seis punto "
    "ocho grados punto ruidos cardiacos ritmicos sin soplos coma pulmones bien ventilados punto y aparte "
    "paraclinicos colesterol total doscientos cuarenta miligramos por decilitro coma glucosa en ayunas ciento "
    "treinta y cinco punto electro cardiograma con ritmo sinusal punto y aparte plan losartan cincuenta miligramos "
    "cada doce horas coma metformina ochocientos cincuenta miligramos con el almuerzo coma atorvastatina veinte "
    "miligramos en la noche punto se solicita hemograma coma creatinina y perfil lipidico de control punto "
    "recomendaciones dieta hiposodica coma actividad fisica treinta minutos al dia y control en un mes punto nueva "
    "linea la paciente refiere que el medico anterior le formulo acetaminofen quinientos miligramos si hay dolor "
    "punto";

}  // namespace zentar::test_support
