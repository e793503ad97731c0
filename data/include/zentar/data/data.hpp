#pragma once
// The built-in data files (UTF-8 texts from data/ and the es_CO dictionary),
// embedded in the program at build time.
#include <optional>
#include <string_view>

namespace zentar::data {
// The whole text of a built-in file by its file name ("es_CO.dic",
// "medicamentos.txt", ...), or nothing when no such file was built in.
std::optional<std::string_view> file(std::string_view name);
// The same, with an empty text for a missing file.
std::string_view text(std::string_view name);
}  // namespace zentar::data
