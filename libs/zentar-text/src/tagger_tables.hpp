#pragma once
// Word tables of the clinical term tagger. Every entry is in normalised form
// (lower case, accented vowels folded, "ñ" kept) and is compared with whole
// normalised words. Membership tables are sorted when the program is compiled
// and searched by bisection; the tables whose order matters stay as written.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace zentar::text::terms::tables {

template <std::size_t N>
class WordTable {
 public:
  consteval explicit WordTable(std::array<std::string_view, N> words) : words_(words) {
    std::sort(words_.begin(), words_.end());
  }
  constexpr bool contains(std::string_view word) const {
    return std::binary_search(words_.begin(), words_.end(), word);
  }
  constexpr std::size_t size() const { return N; }
  // The entries in sorted order.
  constexpr const std::array<std::string_view, N>& words() const { return words_; }

 private:
  std::array<std::string_view, N> words_;
};

// Salt, hydrate and form words dropped from a drug line before it is tested for a single-word name.
inline constexpr WordTable SALT_WORDS{std::to_array<std::string_view>({
    "sodico", "sodica", "potasico", "potasica", "calcico", "calcica", "magnesico", "magnesica", "clorhidrato",
    "hidrocloruro", "diclorhidrato", "sulfato", "fosfato", "acetato", "citrato", "maleato", "tartrato", "succinato",
    "besilato", "mesilato", "bromhidrato", "dihidrato", "monohidrato", "trihidrato", "hemihidrato", "base", "anhidro",
    "anhidra", "sal", "de", "del", "fumarato", "valerato", "propionato", "dipropionato", "bitartrato", "lactato",
    "gluconato", "hidrobromuro", "monosodico", "disodico", "trometamol", "lisina"})};

// Words that end the run of modifiers after an anatomical head word.
inline constexpr WordTable CONNECTOR_WORDS{std::to_array<std::string_view>({
    "y", "a", "o", "de", "la", "el", "al", "en", "del", "las", "los", "con"})};

// Side words.
inline constexpr WordTable LATERALITY_WORDS{std::to_array<std::string_view>({
    "derecho", "derecha", "izquierdo", "izquierda", "derechos", "derechas", "izquierdos", "izquierdas", "bilateral",
    "bilaterales"})};

// Anatomy words that also have an everyday sense.
inline constexpr WordTable DOUBLE_SENSE_WORDS{std::to_array<std::string_view>({
    "radio", "recto", "ciego", "atlas", "frente", "iris", "canino", "caninos", "trapecio", "trapecios", "lengua",
    "planta", "palma", "cara", "pie", "pies", "boca", "seno", "senos", "cresta", "cuña", "peñasco", "martillo",
    "yunque", "estribo", "concha", "silla", "puente", "corona", "columna", "cadena", "cola", "espina", "helice",
    "caracol", "boveda", "plasma", "sangre", "capilar", "temporal", "indice", "piramidal", "mama", "mamas", "ingles",
    "orbita", "orbitas", "pupila", "pupilas", "trompas", "cuello", "tronco", "polo", "base", "pared", "tejido",
    "tejidos", "dorso", "pecho", "lobulo", "barba", "frontal", "parietal", "occipital", "mano", "manos", "dedo",
    "dedos", "cabeza", "cabezas", "anexos", "espinilla", "espinillas", "canilla", "canillas", "trago", "tragos",
    "anexo", "matriz", "radios", "rectos", "ciegos", "frentes", "caras", "lenguas", "plantas", "palmas", "bocas",
    "crestas", "cuñas", "columnas", "cadenas", "colas", "espinas", "coronas", "conchas", "puentes", "troncos",
    "cuellos", "polos", "bases", "paredes", "barbas", "frontales", "temporales", "indices", "nuez", "nueces", "pata",
    "patas"})};

// Generic nouns for anatomical regions and parts.
inline constexpr WordTable REGION_NOUNS{std::to_array<std::string_view>({
    "bolsa", "zona", "zonas", "disco", "discos", "base", "bases", "cara", "caras", "cabeza", "cuerpo", "cola",
    "fondo", "polo", "polos", "espacio", "espacios", "saco", "techo", "piso", "pared", "paredes", "canal", "cresta",
    "espina", "mitad", "extremo", "extremidad", "area", "areas", "borde", "bordes", "angulo", "angulos", "nivel",
    "union", "segmento", "segmentos", "porcion", "margen", "rama", "ramas", "tronco", "raiz", "raices", "cupula",
    "pliegue", "pliegues", "vertice", "region", "regiones", "camara", "ventana", "arco", "triangulo", "cadena",
    "tabique", "eminencia", "cavidad", "receso", "hueco", "huecos", "cuerda", "cuerdas", "lamina", "laminas", "vaina",
    "asta", "astas", "cuerno", "cuernos", "bulbo", "curvatura", "cuadrante", "cuadrantes", "tercio", "tercios",
    "mama", "mamas", "lecho", "matriz", "platillo", "platillos", "pilar", "pilares", "tunel", "proceso", "procesos",
    "cadenas"})};

// Words after which "de pie" speaks of the foot.
inline constexpr WordTable FOOT_PART_WORDS{std::to_array<std::string_view>({
    "dedo", "dedos", "uña", "uñas", "arco", "cara", "dorso", "talon", "borde", "planta", "plantas", "empeine"})};

// Electrolytes: a figure after one of them makes it a laboratory value.
inline constexpr WordTable ELECTROLYTES{std::to_array<std::string_view>({
    "sodio", "cloro", "calcio", "potasio", "fosforo", "magnesio"})};

// Words that mark a clinical context.
inline constexpr WordTable CONTEXT_WORDS{std::to_array<std::string_view>({
    "derecho", "derecha", "izquierdo", "izquierda", "derechos", "derechas", "izquierdos", "izquierdas", "bilateral",
    "distal", "proximal", "fractura", "fracturas", "dolor", "dolores", "doloroso", "dolorosa", "lesion", "lesiones",
    "herida", "heridas", "edema", "trauma", "traumatismo", "luxacion", "esguince", "contusion", "hematoma",
    "inflamacion", "tumor", "tumoracion", "absceso", "biopsia", "cirugia", "reseccion", "cancer", "carcinoma",
    "tacto", "examen", "exploracion", "palpacion", "hueso", "osea", "oseo", "musculo", "nervio", "arteria", "vena",
    "tendon", "ligamento", "articulacion", "diafisis", "epifisis", "metafisis", "tercio", "mucosa", "sangrado",
    "hemorragia", "eritema", "ulcera", "quemadura", "hernia", "cicatriz", "inmovilizacion", "ferula", "yeso",
    "radiografia", "ecografia", "tomografia", "resonancia", "rx", "fisura", "deformidad", "crepitacion",
    "parestesias", "hipoestesia", "adenopatia", "masa", "nodulo", "quiste", "infeccion", "secrecion", "sangrante",
    "lesionado", "afectado", "afectada", "glandula", "conducto", "golpe", "golpes", "golpeo", "golpeado", "golpeada",
    "traumatico", "traumatica", "isocoricas", "isocorica", "reactivas", "normorreactivas", "normoreactivas",
    "mioticas", "midriaticas", "anisocoria", "cefalea", "adenopatias", "masas", "nodulos", "quistes", "midriatica",
    "miotica", "duele", "duelen", "dolia", "dolio", "opresion", "hinchada", "hinchado", "hinchazon", "ulceras",
    "saburral", "depapilada", "normocefala", "normocefalo", "palpa", "palpan", "alteraciones", "alteracion", "normal",
    "normales", "redonda", "redondas", "redondo", "cafe", "cafes", "azules", "verdes", "edema", "fracturo",
    "fracturado", "fracturada", "fracturaron", "lesiono", "lastimo", "lastimado", "lastimada", "torcio", "quemo",
    "quemado", "quemada", "operado", "operada", "opero", "inmovilizado", "inmovilizada", "enyesado", "enyesada",
    "erupcion", "caries", "molares", "incisivos", "premolares", "dentadura", "dental", "dentales", "oclusion",
    "mordida", "encia", "encias", "tatuaje", "tatuajes", "lunar", "lunares", "arañazo", "arañazos", "rasguño",
    "rasguños", "orificio", "orificios", "mordedura", "escoriacion", "excoriacion", "equimosis", "bulto", "extirpada",
    "extirpado", "extirpacion", "golpeandose", "golpearse"})};

// Adjectives of physical examination findings.
inline constexpr WordTable FINDING_ADJECTIVES{std::to_array<std::string_view>({
    "blando", "blanda", "blandos", "blandas", "depresible", "depresibles", "simetrico", "simetrica", "simetricos",
    "simetricas", "asimetrico", "asimetrica", "ritmico", "ritmicos", "ritmica", "arritmico", "palido", "palida",
    "palidos", "palidas", "icterico", "icterica", "ictericos", "ictericas", "hipertrofico", "hipertrofica",
    "poliquistico", "poliquistica", "dilatado", "dilatada", "dilatados", "dilatadas", "globoso", "globosa",
    "distendido", "distendida", "eritematoso", "eritematosa", "edematoso", "edematosa", "doloroso", "dolorosa",
    "sensible", "tenso", "tensa", "rigido", "rigida", "indurado", "indurada", "caliente", "frio", "fria", "humedo",
    "humeda", "seco", "seca", "integro", "integra", "conservado", "conservada", "aumentado", "aumentada",
    "disminuido", "disminuida", "agrandado", "agrandada", "engrosado", "engrosada", "adelgazado", "atrofico",
    "atrofica", "inflamado", "inflamada", "lesionado", "lesionada", "isocorico", "isocorica", "isocoricas",
    "reactivo", "reactiva", "reactivas", "normorreactivas", "normoreactivas", "ventilado", "ventilada", "ventilados",
    "hipoventilado", "permeable", "permeables", "opaco", "opaca", "brillante", "cianotico", "cianotica", "rosado",
    "rosada", "hidratado", "hidratada", "deshidratado", "eutrofico", "hipotrofico", "palpable", "palpables",
    "impalpable", "visible", "visibles", "timpanico", "mate", "pletorico", "adecuado", "adecuada", "sano", "sana",
    "limpio", "limpia", "intacto", "intacta", "estable", "inestable", "deformado", "deformada", "protruido",
    "protruida", "herniado", "herniada", "fracturado", "fracturada", "luxado", "luxada", "afectado", "afectada",
    "comprometido", "comprometida", "anteroposterior", "posteroanterior", "oblicua", "oblicuas", "duro", "dura",
    "duros", "duras", "heterogeneo", "heterogenea", "homogeneo", "homogenea", "sudoroso", "sudorosa", "nodular",
    "nodulares", "liso", "lisa", "lisos", "lisas", "transparente", "irregular", "irregulares", "regular", "regulares",
    "cicatricial", "saburral", "eutiroideo", "eutiroidea", "glandular", "muscular", "vascular", "articular", "nitido",
    "nitida", "nitidos", "firme", "firmes", "movil", "moviles", "depapilada", "normocefala", "normocefalo", "vacio",
    "vacia", "midriatica", "miotica", "hinchado", "hinchada", "inyectado", "inyectada", "prominente", "prominentes",
    "equimotico", "equimotica", "excoriado", "excoriada", "apergaminado", "apergaminada", "hiperemico", "hiperemica",
    "violaceo", "violacea", "delgado", "delgada", "ancho", "ancha", "estrecho", "estrecha"})};

// Everyday adjectives that never extend an anatomical term.
inline constexpr WordTable EVERYDAY_ADJECTIVES{std::to_array<std::string_view>({
    "gris", "grises", "blanco", "blanca", "blancos", "blancas", "negro", "negra", "rojo", "roja", "rojos", "rojas",
    "amarillo", "amarilla", "azul", "verde", "grande", "grandes", "largo", "larga", "largos", "largas", "corto",
    "corta", "cortos", "cortas", "alto", "alta", "altos", "bajo", "baja", "bajos", "nuevo", "nueva", "viejo", "vieja",
    "libre", "libres", "falso", "falsa", "verdadero", "verdadera", "simple", "doble", "unico", "unica", "primero",
    "primera", "segundo", "segunda", "tercero", "tercera", "ultimo", "ultima", "grueso", "gruesa", "fino", "fina",
    "redondo", "redonda", "propio", "propia", "comun", "comunes", "general", "total", "principal", "menor", "mayor",
    "medio", "media", "plano", "plana", "planos", "planas", "abierto", "abierta", "cerrado", "cerrada", "pequeño",
    "pequeña", "compacto", "compacta", "compactos", "compactas", "normal", "normales", "especial", "social", "legal",
    "legales", "real", "igual", "natural", "final", "actual", "particular", "similar", "popular", "regular",
    "familiar", "militar", "escolar", "publico", "publica", "politico", "politica", "economico", "economica",
    "tecnico", "tecnica", "medico", "medica", "clinico", "clinica", "fisico", "fisica", "basico", "basica",
    "practico", "practica", "logico", "logica", "tipico", "tipica", "rapido", "rapida", "electrico", "electrica",
    "nacional", "internacional", "mundial", "personal", "oficial", "anual", "mensual", "semanal", "diario", "diaria",
    "sano", "sana", "lindo", "linda", "feo", "fea", "nuevo", "linea", "lineal"})};

// Ordinals.
inline constexpr WordTable ORDINAL_WORDS{std::to_array<std::string_view>({
    "primer", "primero", "primera", "segundo", "segunda", "tercer", "tercero", "tercera", "cuarto", "cuarta",
    "quinto", "quinta", "sexto", "sexta", "septimo", "septima", "octavo", "octava", "noveno", "novena", "decimo",
    "decima"})};

// Paired organs: with a side word they are anatomy for sure.
inline constexpr WordTable PAIRED_ORGANS{std::to_array<std::string_view>({
    "mama", "iris", "seno", "mamas", "senos", "pupila", "orbita", "pupilas", "orbitas"})};

// Endings of words taken for anatomical adjectives when guessing is allowed.
inline constexpr WordTable GUESS_ENDINGS{std::to_array<std::string_view>({
    "oides", "ideo", "idea", "ideos", "ideas", "al", "ales", "ar", "ares", "eo", "ea", "eos", "eas", "iano", "iana",
    "ianos", "ianas"})};

// Nouns that can head an anatomical compound.
inline constexpr WordTable HEAD_WORDS{std::to_array<std::string_view>({
    "region", "regiones", "zona", "zonas", "hueco", "huecos", "fosa", "fosas", "area", "areas", "borde", "bordes",
    "angulo", "angulos", "espacio", "espacios", "tercio", "tercios", "cara", "caras", "cabeza", "cuello", "cuerpo",
    "cola", "base", "bases", "apice", "apices", "vertice", "fondo", "antro", "hilio", "tuberosidad", "apofisis",
    "ampolla", "caliz", "calices", "trigono", "union", "polo", "polos", "lobulo", "lobulos", "segmento", "segmentos",
    "porcion", "pared", "paredes", "techo", "piso", "raiz", "raices", "rama", "ramas", "tronco", "margen", "cresta",
    "espina", "surco", "canal", "conducto", "conductos", "orificio", "agujero", "agujeros", "saco", "bolsa",
    "tabique", "septum", "septo", "valvula", "extremo", "extremidad", "mitad", "cupula", "receso", "cavidad",
    "pliegue", "pliegues", "eminencia", "plexo", "seno", "senos", "disco", "discos", "vertebra", "vertebras",
    "cuerda", "cuerdas", "alveolo", "alveolos", "ventriculo", "ventriculos", "celdilla", "celdillas", "flexor",
    "flexores", "extensor", "extensores", "elevador", "elevadores", "abductor", "abductores", "aductor", "aductores",
    "depresor", "orbicular", "tensor", "esfinter", "constrictor", "constrictores", "dilatador", "oponente",
    "supinador", "pronador", "rotador", "rotadores", "interoseo", "interoseos", "musculo", "musculos", "hueso",
    "huesos", "nervio", "nervios", "arteria", "arterias", "vena", "venas", "ganglio", "ganglios", "glandula",
    "glandulas", "cartilago", "membrana", "ligamento", "ligamentos", "tendon", "tendones", "articulacion",
    "articulaciones", "capsula", "mucosa", "piel", "tejido", "pediculo", "pediculos", "troclea", "curvatura", "bulbo",
    "istmo", "repliegue", "repliegues", "cuerno", "cuernos", "asta", "astas", "cuadrante", "cuadrantes", "estiloides",
    "lamina", "laminas", "cisterna", "fascia", "vaina", "triangulo", "camara", "ventana", "cayado", "arco", "foramen",
    "fosita", "tuberculo", "lecho", "matriz", "platillo", "platillos", "cisura", "cisuras", "meato", "meatos",
    "pilar", "pilares", "tracto", "retinaculo", "tunel", "vermis", "cadena", "cadenas", "convexidad"})};

// Heads that take any modifier, an everyday adjective included.
inline constexpr WordTable MODIFIER_HEADS{std::to_array<std::string_view>({
    "tercio", "tercios", "lobulo", "lobulos", "curvatura", "vena", "venas", "arteria", "arterias", "nervio",
    "nervios", "conducto", "musculo", "musculos", "flexor", "flexores", "extensor", "extensores", "abductor",
    "abductores", "aductor", "aductores", "elevador", "elevadores", "tensor", "rotador", "rotadores", "oblicuo",
    "oblicuos", "constrictor", "constrictores", "cisura", "cisuras"})};

// Heads that take "de" and a proper name.
inline constexpr WordTable EPONYM_HEADS{std::to_array<std::string_view>({
    "ligamento", "ligamentos", "conducto", "conductos", "trompa", "trompas", "triangulo", "poligono", "esfinter",
    "ampolla", "glandula", "glandulas", "nodulo", "haz", "fascia", "membrana", "foramen", "agujero", "istmo",
    "organo", "valvula", "musculo", "nervio", "arteria", "vena", "fosa", "celdillas", "tuberculo", "tuberculos"})};

// Heads followed by roman numerals.
inline constexpr WordTable NUMBERED_HEADS{std::to_array<std::string_view>({
    "par", "pares", "segmento", "segmentos"})};

// Articles inside a "de" phrase.
inline constexpr WordTable ARTICLES{std::to_array<std::string_view>({
    "la", "las", "los", "el"})};

// Verbs that follow a person's name.
inline constexpr WordTable REPORTING_VERBS{std::to_array<std::string_view>({
    "refiere", "refirio", "dice", "dijo", "comenta", "comento", "manifiesta", "manifesto", "informa", "informo",
    "relata", "relato", "cuenta", "conto", "reporta", "reporto", "trae", "trajo", "acompaña", "acompaño", "lleva",
    "llevo", "consulta", "consulto", "autoriza", "autorizo", "firma", "firmo", "niega", "nego", "solicita",
    "solicito", "pregunta", "pregunto", "afirma", "afirmo", "menciona", "menciono", "llama", "llamo", "quiere",
    "vino", "llego", "murio", "fallecio", "trabaja", "vive"})};

// Words that put a name after them.
inline constexpr WordTable PERSON_TITLES{std::to_array<std::string_view>({
    "señora", "señor", "senora", "senor", "don", "doña", "dona", "hija", "hermana", "sobrina", "nieta", "llamada",
    "llama", "nombre"})};

// People and bodies that have a figurative right hand.
inline constexpr WordTable PERSONS_AND_ROLES{std::to_array<std::string_view>({
    "presidente", "presidenta", "jefe", "jefa", "gerente", "director", "directora", "alcalde", "alcaldesa",
    "gobernador", "gobernadora", "ministro", "ministra", "rey", "reina", "dueño", "dueña", "patron", "patrona",
    "lider", "capo", "comandante", "coronel", "general", "senador", "senadora", "congresista", "candidato",
    "candidata", "empresa", "organizacion", "banda", "gobierno", "partido", "cartel", "equipo", "entrenador",
    "tecnico", "obispo", "pastor", "sacerdote", "cura", "empresario", "empresaria", "socio", "socia", "fundador",
    "fundadora"})};

// Words that speak of a language.
inline constexpr WordTable LANGUAGE_WORDS{std::to_array<std::string_view>({
    "habla", "hablar", "hablo", "hablaba", "hablan", "hablando", "idioma", "idiomas", "traduce", "traducir",
    "traducido", "traducida", "traduccion", "estudia", "estudiar", "clase", "clases", "curso", "cursos", "profesor",
    "profesora", "escribe", "escrito", "escrita", "lee", "leer", "canciones", "cancion", "pelicula", "peliculas",
    "libro", "libros", "texto", "documento", "bilingue", "nativo", "nativa", "aprende", "aprender", "enseña",
    "enseñar"})};

// Names of languages.
inline constexpr WordTable LANGUAGE_NAMES{std::to_array<std::string_view>({
    "chino", "latin", "aleman", "espanol", "español", "frances", "japones", "italiano", "portugues", "castellano"})};

// Words that follow the name of a language.
inline constexpr WordTable LANGUAGE_FOLLOWERS{std::to_array<std::string_view>({
    "chino", "latin", "aleman", "espanol", "español", "frances", "japones", "italiano", "portugues", "castellano",
    "fluido", "fluida", "basico", "avanzado", "intermedio"})};

// Words that count years.
inline constexpr WordTable NUMERAL_WORDS{std::to_array<std::string_view>({
    "un", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve", "diez", "once", "doce", "quince",
    "veinte", "treinta", "cuarenta", "cincuenta", "sesenta", "setenta", "ochenta", "noventa", "cien", "varios",
    "muchos", "pocos", "algunos", "cuantos", "este", "ese", "cada", "hace", "medio", "tantos"})};

// Words that follow a year.
inline constexpr WordTable TIME_WORDS{std::to_array<std::string_view>({
    "atras", "nuevo", "pasado", "proximo", "anterior", "siguiente"})};

// Words of listening to the radio.
inline constexpr WordTable RADIO_WORDS{std::to_array<std::string_view>({
    "oye", "oir", "oia", "oyo", "apaga", "apago", "apagar", "oyendo", "prende", "prender", "prendio", "escucha",
    "escucho", "escuchar", "escuchaba", "escuchando", "enciende", "encender", "encendio", "emisora", "locutor",
    "locutora", "programa"})};

// Children and patients whose mother is spoken of.
inline constexpr WordTable CHILD_WORDS{std::to_array<std::string_view>({
    "nino", "nina", "niño", "niña", "ninos", "ninas", "niños", "niñas", "bebe", "nene", "nena", "menor", "menores",
    "joven", "recien", "lactante", "muchacho", "muchacha", "paciente", "estudiante", "adolescente"})};

// Family words near a mother.
inline constexpr WordTable FAMILY_WORDS{std::to_array<std::string_view>({
    "papa", "padre", "abuela", "hermana"})};

// Everyday phrases skipped by the scan, tried in this order.
inline constexpr auto IDIOMS = std::to_array<std::string_view>({
    "saturacion de oxigeno", "boca arriba", "boca abajo", "frente a", "frente al", "a nivel", "a base de",
    "con base en", "en base a", "mano de obra", "cara a cara", "a flor de piel", "raiz del problema", "tejido social",
    "pie de cria", "pie de pagina", "ojo de la cerradura", "cabeza de familia", "cabeza de hogar",
    "incapacidad temporal", "contrato temporal", "lengua materna", "lengua castellana", "indice de masa corporal",
    "indice de liquido amniotico", "indice tobillo brazo", "placa volar", "llenado capilar", "piel de naranja",
    "dorso de tenedor", "tubo de torax", "corazon del problema", "pelos en la lengua", "dio la espalda",
    "dar la espalda", "a espaldas", "brazo armado", "ojo de la cara", "sangre fria", "planta baja", "a la cabeza",
    "dio la mano", "dar la mano", "darle la mano", "da la mano", "estrecho la mano", "estrechar la mano",
    "echar una mano", "echo una mano", "echarle una mano", "dar una mano", "mano a mano", "a mano alzada",
    "de primera mano", "de segunda mano", "mano dura", "con el corazon en la mano", "de todo corazon", "dio la cara",
    "dar la cara", "da la cara", "mala cara", "buena cara", "cara dura", "al pie de", "pie de foto",
    "con el pie derecho", "con el pie izquierdo", "codo a codo", "hombro a hombro", "hasta el cuello",
    "hasta los codos", "cuello de botella", "cuello de la camisa", "cuello de la camiseta", "brazos cruzados",
    "brazos abiertos", "tomar el pelo", "tomando el pelo", "por un pelo", "con pelos y señales", "echar un ojo",
    "echarle un ojo", "echo un ojo", "echa un ojo", "eche un ojo", "echa una mano", "eche una mano", "ojo por ojo",
    "ojo clinico", "ojo de buey", "ojo de pez", "abrir y cerrar de ojos", "oidos sordos", "carne y hueso",
    "en carne propia", "uña y mugre", "uña y carne", "uñas y dientes", "talon de aquiles", "nervios de acero",
    "pelos de punta", "boca del lobo", "boca de urna", "cabeza de turco", "cabeza fria", "cabeza dura",
    "cuerpo del delito", "cuerpo de bomberos", "cuerpo de policia", "cuerpo tecnico", "cuerpo diplomatico",
    "cuerpo a cuerpo", "corazon de la ciudad", "chuparse los dedos", "chuparte los dedos", "chupar los dedos",
    "chupo los dedos", "echamos un ojo", "dieron la espalda", "dan la espalda", "a sus espaldas", "a mis espaldas",
    "tomo el pelo", "buen corazon", "de tripas corazon", "partio el corazon", "corazon en la mano",
    "cabeza en otra parte", "rompio la cabeza", "romperse la cabeza", "perdio la cabeza", "perder la cabeza",
    "pierde la cabeza", "cabe en la cabeza", "por los nervios", "ataque de nervios", "crisis de nervios",
    "agua al cuello", "manos en la masa", "buen ojo", "ojo de buen cubero", "pego el ojo", "pegar el ojo",
    "puso el ojo", "niña de mis ojos", "niña de sus ojos", "agua la boca", "boca chiquita", "fue la lengua",
    "lengua larga", "brazo a torcer", "pies en la tierra", "por los codos", "quemo las pestañas", "ceja y ceja",
    "mucho estomago", "buen oido", "toca de oido", "toco de oido", "tocar de oido", "pata de la mesa",
    "pata de la silla", "pata de la cama", "techo de zinc", "teja de zinc", "lamina de zinc", "arco iris",
    "pilar del puente", "pilares del puente", "dedo en la llaga", "boca del tunel", "quedo con la boca abierta",
    "quede con la boca abierta", "anexo fotografico", "anexo documental", "anexo tecnico", "planta nuclear",
    "planta electrica", "planta de tratamiento", "planta de produccion", "pared celular", "canino de la policia",
    "radio de las", "diente de ajo", "dientes de ajo", "cabeza de ajo", "cabeza de cebolla", "ciego de nacimiento",
    "callejon ciego", "sangre caliente", "brazo de mar", "codo del tubo", "rodilla de la tuberia", "el ojo encima",
    "cabello de angel", "tercer ojo", "cadena radial", "cadena de radio", "proceso digestivo", "imagen en la cabeza",
    "idea en la cabeza", "metido en la cabeza", "metida en la cabeza", "metio en la cabeza", "lengua de señas",
    "lengua española", "lengua inglesa", "lengua extranjera", "lengua nativa", "lengua oficial"});

// Adjective endings and noun endings, in the order they are tried: an adjective built on an anatomical noun
// ("vertebral" from "vertebra") can extend an anatomical head.
inline constexpr auto ADJECTIVE_ENDINGS = std::to_array<std::string_view>({
    "al", "ales", "ar", "ares", "eo", "ea", "eos", "eas", "ino", "ina", "inos", "inas", "oso", "osa", "osos", "osas",
    "ico", "ica", "icos", "icas", "iano", "iana"});
inline constexpr auto NOUN_ENDINGS = std::to_array<std::string_view>({
    "", "o", "a", "e", "os", "as", "eo", "um", "is"});

// Determiners that, standing right before a double-sense word, show that the
// body part is meant ("la frente", "ambas manos").
struct Determiners {
  std::string_view word;
  std::array<std::string_view, 6> before;  // empty entries unused
};
inline constexpr auto ANATOMY_DETERMINERS = std::to_array<Determiners>({
    {"iris", {"ambos", "del", "los", "el", "al", "un"}},
    {"pie", {"ambos", "del", "los", "el", "al"}},
    {"pies", {"ambos", "del", "los", "el", "al"}},
    {"dedo", {"ambos", "del", "los", "el", "al"}},
    {"dedos", {"ambos", "del", "los", "el", "al"}},
    {"pecho", {"ambos", "del", "los", "el", "al"}},
    {"canino", {"ambos", "del", "los", "el", "al"}},
    {"caninos", {"ambos", "del", "los", "el", "al"}},
    {"trapecio", {"ambos", "del", "los", "el", "al"}},
    {"trapecios", {"ambos", "del", "los", "el", "al"}},
    {"cara", {"la"}},
    {"boca", {"la"}},
    {"lengua", {"la"}},
    {"frente", {"la"}},
    {"pupila", {"ambas", "las", "la"}},
    {"pupilas", {"ambas", "las", "la"}},
    {"anexos", {"ambos", "los"}},
    {"senos", {"ambos", "los"}},
    {"manos", {"ambas"}},
    {"mamas", {"ambas"}},
    {"ingles", {"ambas"}},
});

// True when `before` standing right before `word` shows the anatomical sense.
constexpr bool is_anatomy_determiner(std::string_view word, std::string_view before) {
  if (before.empty()) return false;
  for (const auto& row : ANATOMY_DETERMINERS)
    if (row.word == word) return std::ranges::find(row.before, before) != row.before.end();
  return false;
}

}  // namespace zentar::text::terms::tables
