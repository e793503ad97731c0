#pragma once
// A Spanish summary of a transcript, written by the local language model in
// two steps: the facts of each part of the transcript ("hechos"), then the
// facts someone who was not there must know first ("esencial"). Every time
// mark in the result begins a paragraph of the transcript.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/resumen/server.hpp"
#include "zentar/text/user.hpp"

namespace zentar::resumen {

using text::user::Specialty;

// Called with ("hechos" | "esencial", done, total) between requests, on the
// summarizing thread.
using Progress = std::function<void(std::string_view step, std::size_t done, std::size_t total)>;
// One question to the model: (system, user, max_tokens, cache_prompt).
using Ask = std::function<std::expected<Answer, std::string>(std::string_view system, std::string_view user,
                                                             std::uint32_t max_tokens, bool cache_prompt)>;

inline constexpr std::size_t PART_WORDS = 1000;
inline constexpr std::uint32_t FACTS_MAX_TOKENS = 3000;
inline constexpr std::uint32_t ESSENTIALS_MAX_TOKENS = 600;
inline constexpr std::size_t ESSENTIALS_BATCH = 120;
// The error of a summary given up because `cancel` was set.
inline constexpr std::string_view CANCELLED = "cancelled";

// The summary of the paragraphs (the rendered transcript cut at blank lines),
// or the first error of the model. `cancel`, when given, is looked at before
// every request: a set flag ends the summary with CANCELLED. (A cancel that
// kills the server through its Stopper ends the request in flight instead.)
std::expected<std::string, std::string> summarize(const LocalModel& model, Specialty specialty,
                                                  std::span<const std::string> paragraphs, const Progress& progress,
                                                  const std::atomic<bool>* cancel = nullptr);
std::expected<std::string, std::string> summarize(const Ask& ask, Specialty specialty,
                                                  std::span<const std::string> paragraphs, const Progress& progress,
                                                  const std::atomic<bool>* cancel = nullptr);

// A rendered transcript cut at every blank line ("\n\n"), empty pieces
// included, in order: the paragraphs that summarize takes.
std::vector<std::string> split_paragraphs(std::string_view transcript);

// Whole consecutive paragraphs joined by a blank line, at most `limit` words
// a part unless one paragraph alone holds more.
std::vector<std::string> parts(std::span<const std::string> paragraphs, std::size_t limit);

// The facts of one part; a cut-off answer makes it ask again for each half.
std::expected<std::string, std::string> facts(const Ask& ask, Specialty specialty, std::string_view part,
                                              std::string_view label, const std::atomic<bool>* cancel = nullptr);

// The distinct fact lines of a development text, in order: "<mark> <fact>",
// or the fact alone before the first mark.
std::vector<std::string> fact_lines(std::string_view development);

// The marks that begin the given paragraphs.
std::set<std::string> times_of(std::span<const std::string> paragraphs);

// The essentials section's lines ("* " + fact line) of the given fact lines,
// asked in batches; the specialty's key words add their facts whatever the
// model says. Without any, the "no se encontraron" sentence.
std::expected<std::string, std::string> essential(const Ask& ask, Specialty specialty,
                                                  std::span<const std::string> fact_lines,
                                                  const std::atomic<bool>* cancel = nullptr);
// The fact numbers an essentials answer names within [first, last].
std::vector<std::size_t> picked_numbers(std::string_view answer, std::size_t first, std::size_t last);

// Folded for key-word and term matching: A-Z to small letters, Spanish
// accented vowels to plain ones; ñ and everything else unchanged.
std::string plain(std::string_view text);

// Whether the 10 bytes at `pos` are a time mark "[hh:mm:ss]".
bool is_mark_at(std::string_view text, std::size_t pos);
// Marks of `facts` that begin none of the part's paragraphs become `first`.
std::string match_marks(std::string_view facts, const std::set<std::string>& known, std::string_view first);
// Marks that begin no transcript paragraph go, with one blank after them.
std::string drop_unknown_marks(std::string_view summary, const std::set<std::string>& known);

// The built-in prompts and key words.
std::string facts_system_prompt(Specialty specialty);
std::string facts_user_prompt(std::string_view label, std::string_view part);
std::string essentials_system_prompt(Specialty specialty);
std::string essentials_user_prompt(std::string_view list);
std::span<const std::string_view> key_words(Specialty specialty);
inline constexpr std::string_view NOTHING_ESSENTIAL =
    "(No se encontraron decisiones, órdenes, cifras ni fechas que destacar; vea el desarrollo.)";

}  // namespace zentar::resumen
