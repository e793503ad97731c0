// The prompts and key words of the summary, built in and sent exactly so.
#include <array>

#include "zentar/resumen/summary.hpp"

namespace zentar::resumen {
namespace {

constexpr std::string_view FACTS_OPENING =
    "Eres un asistente que prepara la información para resumir una grabación transcrita. Tu tarea en este paso es EXTRAER, no resumir: anota TODOS los hechos relevantes de la parte que recibes, sin omitir ninguno.";
constexpr std::string_view RULES =
    "Reglas obligatorias:\n"
    "- Usa solo lo que dice el texto. No inventes, no supongas, no completes datos que falten.\n"
    "- Copia exactos las cifras, dosis, fechas, horas, nombres, números de proceso y de documento.\n"
    "- Si algo es dudoso o no se entiende en la transcripción, dilo así («no se entiende en la grabación»).\n"
    "- Las personas aparecen como «Hablante 1», «Hablante 2»… Si el propio texto deja claro quién es (juez, fiscal, médico, paciente), puedes decirlo; si no, usa «Hablante N».\n"
    "- Escribe en español, claro y directo."
    ;
constexpr std::string_view FORMAT =
    "Formato, en estilo telegráfico:\n"
    "- Agrupa los hechos por momento: una línea con la marca de tiempo [hh:mm:ss] y debajo sus hechos.\n"
    "- Un hecho por viñeta, con las palabras justas: «Losartán 50 mg cada 12 h», no una frase completa.\n"
    "- No repitas un hecho ya anotado, no expliques, no interpretes, no agregues nada que no esté en el texto.\n"
    "- Sin introducción ni conclusión. La lista debe ser mucho más corta que el texto."
    ;
constexpr std::string_view FACTS_FOCUS_MEDICINA =
    "Lo importante en una consulta o junta médica: motivo de consulta, síntomas y su evolución, antecedentes, alergias, medicamentos actuales, signos vitales y hallazgos del examen, resultados de exámenes con sus valores, diagnósticos, medicamentos formulados con dosis, vía y frecuencia, exámenes y procedimientos ordenados, remisiones, incapacidades, recomendaciones, signos de alarma, controles y acuerdos con el paciente.";
constexpr std::string_view FACTS_FOCUS_DERECHO =
    "Lo importante en una audiencia o diligencia: clase de proceso y número de radicado, despacho, partes, apoderados y demás intervinientes, hechos relevantes, pretensiones, excepciones, pruebas presentadas, decretadas o negadas, testimonios y lo esencial de cada uno, argumentos principales de cada parte, decisiones del despacho y sus fundamentos, recursos interpuestos y su trámite, órdenes, términos, fechas de nuevas audiencias y constancias.";
constexpr std::string_view ESSENTIALS_FOCUS_MEDICINA =
    "motivo de consulta, diagnósticos, hallazgos y resultados anormales o decisivos, medicamentos formulados con dosis y frecuencia, exámenes y procedimientos ordenados, órdenes al paciente (ayuno o nada por boca, reposo, observación u hospitalización, valoración por otra especialidad), remisiones, incapacidades, signos de alarma y control";
constexpr std::string_view ESSENTIALS_FOCUS_DERECHO =
    "clase de proceso y radicado, partes, lo que se pidió, decisiones del despacho con su sentido, pruebas decretadas o negadas, cada recurso interpuesto (reposición, apelación) y cómo se resolvió, órdenes, términos y fechas de nuevas audiencias";
constexpr std::string_view OPENINGS_MEDICINA =
    "Empieza SIEMPRE con estas líneas, con lo que diga el texto: «Paciente:» (nombre y edad), «Motivo:», «Antecedentes y medicamentos de base:» (enfermedades que ya tiene y lo que toma), «Alergias:». Si hay varios pacientes, repite estas líneas para cada uno.";
constexpr std::string_view OPENINGS_DERECHO =
    "Empieza SIEMPRE con estas líneas, con lo que diga el texto: «Despacho:», «Radicado:», «Proceso:» (clase y objeto), «Partes:» (cada parte con su apoderado), «Audiencia:» (clase y fecha). Si hay varios asuntos, repite estas líneas para cada uno.";


constexpr std::string_view ESSENTIALS_OPENING =
    "Recibes una lista numerada de hechos de una grabación. Elige los que alguien que no estuvo presente debe saber "
    "primero: ";
constexpr std::string_view ESSENTIALS_WHO = "; y también quién es quién: ";
constexpr std::string_view ESSENTIALS_ANSWER =
    "Responde SOLO con los números de esas líneas, separados por comas, sin ningún otro texto. Si dudas, inclúyelo.";

// Already folded (see plain): found anywhere in a folded fact line, inside
// longer words too.
constexpr std::array<std::string_view, 26> KEY_WORDS_MEDICINA = {"paciente", "motivo", "diagnost", "impresion", "formula", "se inicia", "inicia ", "ajust", "continu", "suspend", "ordena", "solicita", "remit", "hospitaliz", "observacion", "cirug", "alerg", "nada por boca", "ayuno", "control", "incapacidad", "alarma", "antecedente", "mg", "valoracion", "plan"};
constexpr std::array<std::string_view, 32> KEY_WORDS_DERECHO = {"juzgado", "despacho", "radicado", "demandante", "demandad", "apoderad", "pretensi", "excepci", "concilia", "litigio", "decret", "nieg", "niega", "prueba", "testimonio", "dictamen", "perito", "recurso", "reposici", "apelaci", "repone", "confirma", "revoca", "sentencia", "fallo", "ordena", "condena", "absuelv", "audiencia de", "fija fecha", "se fija", "termino"};

bool medicine(Specialty s) { return s == Specialty::Medicine; }

}  // namespace

std::string facts_system_prompt(Specialty specialty) {
  std::string p(FACTS_OPENING);
  p += "\n\n";
  p += medicine(specialty) ? FACTS_FOCUS_MEDICINA : FACTS_FOCUS_DERECHO;
  p += "\n\n";
  p += RULES;
  p += "\n";
  p += FORMAT;
  return p;
}

std::string facts_user_prompt(std::string_view label, std::string_view part) {
  std::string p = "Parte ";
  p += label;
  p += " de la transcripción:\n\n";
  p += part;
  p += "\n\nAnota todos los hechos relevantes de esta parte.";
  return p;
}

std::string essentials_system_prompt(Specialty specialty) {
  std::string p(ESSENTIALS_OPENING);
  p += medicine(specialty) ? ESSENTIALS_FOCUS_MEDICINA : ESSENTIALS_FOCUS_DERECHO;
  p += ESSENTIALS_WHO;
  p += medicine(specialty) ? OPENINGS_MEDICINA : OPENINGS_DERECHO;
  p += "\n";
  p += ESSENTIALS_ANSWER;
  return p;
}

std::string essentials_user_prompt(std::string_view list) {
  std::string p = "Hechos:\n\n";
  p += list;
  p += "\nNúmeros de los hechos esenciales:";
  return p;
}

std::span<const std::string_view> key_words(Specialty specialty) {
  if (medicine(specialty)) return KEY_WORDS_MEDICINA;
  return KEY_WORDS_DERECHO;
}

}  // namespace zentar::resumen
