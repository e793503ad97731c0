#pragma once
// Voice commands: spoken punctuation, breaks and erase, and their help table.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/base/json.hpp"
#include "zentar/text/tokens.hpp"

namespace zentar::text::commands {

// The erase symbol: travels as a mark until apply_erase executes it.
inline constexpr std::string_view ERASE = "⌫";
// In the outputs below, "¶" is a paragraph break and "↵" a line break.
inline constexpr std::string_view PARAGRAPH = "¶";
inline constexpr std::string_view LINE = "↵";

struct MultiCommand {
  std::vector<std::string_view> words;
  std::vector<std::string_view> outputs;
};

// Tried in this order at each position; the first row that matches wins.
extern const std::vector<MultiCommand> MULTI_COMMANDS;

struct SingleCommand {
  std::string_view word;
  std::string_view writes;
};
inline constexpr std::array<SingleCommand, 2> SINGLE_COMMANDS = {{{"punto", "."}, {"coma", ","}}};

// One row of the voice-command help shown by the pages.
struct CommandHelp {
  std::string_view group;
  std::string_view say;
  std::string_view writes;
  bool operator==(const CommandHelp&) const = default;
};
extern const std::array<CommandHelp, 18> COMMAND_HELP;

// {"group", "say", "writes"}, in that order.
base::json::Json to_json(const CommandHelp& row);
// The whole help table as a JSON array.
base::json::Json help_json();

// Whether the word at `index` ("punto", "coma", or the first word of a command
// such as "dos puntos") stands where no mark can: right after an article, a
// preposition or an apocopated word ("el punto de Erb", "del coma", "un coma
// etílico"), or in "a punto de".
bool after_word_that_needs_more(std::span<const Tok> tokens, std::size_t index);
// Whether the lone "punto" or "coma" at `index` is the spoken mark: besides the
// words above, a mark never follows a break, an opening bracket or quote, "¿",
// "¡" or ":".
bool is_mark_word(std::span<const Tok> tokens, std::size_t index);
// Whether a lexicon row that rewrites a variant of a voice command
// (`dictated`, such as "punto aparte") into the command's words (`command`,
// "punto y aparte") should keep the dictated words, between the tokens
// `before` and `after` it: where the command stages would leave the command as
// words ("un punto y aparte", "el punto"), or where the dictated words are a
// noun phrase of their own ("otro punto aparte"). The stages look at most
// three tokens to either side.
bool variant_left_as_words(std::span<const Tok> before, std::span<const Tok> dictated, std::span<const Tok> command,
                           std::span<const Tok> after);

// Multi-word commands ("punto y aparte", "nueva línea", "borrar eso" …).
Toks apply_multi(const Toks& tokens);
// The lone words "punto" and "coma" become "." and ",".
Toks apply_single(Toks tokens);
// Each erase symbol removes itself and the sentence before it.
Toks apply_erase(Toks tokens);
// Whether the recogniser's words hold the spoken erase command.
bool has_erase(std::span<const std::string> words);

}  // namespace zentar::text::commands
