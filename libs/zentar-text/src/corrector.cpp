#include "zentar/text/corrector.hpp"

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/text/commands.hpp"
#include "zentar/text/email.hpp"
#include "zentar/text/format.hpp"
#include "zentar/text/numbers.hpp"
#include "zentar/text/style.hpp"
#include "zentar/text/visible.hpp"

namespace zentar::text {

std::vector<std::string> profile_words(std::span<const user::UserEntry> entries,
                                       std::span<const templates::Template> templates) {
  std::vector<std::string> words;
  for (const auto& e : entries) words.push_back(e.written);
  for (const auto& t : templates) {
    std::string piece;
    base::utf8::for_each(t.text, [&](char32_t c, std::size_t b, std::size_t e) {
      if (base::unicode::is_alphanumeric(c)) {
        piece.append(t.text, b, e - b);
      } else if (!piece.empty()) {
        words.push_back(std::move(piece));
        piece.clear();
      }
    });
    if (!piece.empty()) words.push_back(std::move(piece));
  }
  return words;
}

Corrector Corrector::for_profile_with_templates(std::span<const user::UserEntry> entries,
                                                std::span<const templates::Template> templates, bool legal,
                                                std::shared_ptr<const Speller> base) {
  Corrector c;
  const std::string user_lines = user::to_tsv(entries);
  if (entries.empty() && templates.empty()) {
    c.speller_ = std::move(base);
  } else if (base) {
    c.speller_ = std::make_shared<const Speller>(base->with_words(profile_words(entries, templates)));
  }
  c.lexicon_.add_tsv(user_lines);
  c.lexicon_.add_tsv(legal ? lexicon::law_text() : lexicon::medicine_text());
  c.lexicon_.add_tsv(legal ? lexicon::medicine_text() : lexicon::law_text());
  c.lexicon_.add_tsv(lexicon::general_text());
  c.templates_ = templates::Templates(templates::normalize(templates));
  return c;
}

// The stages in their fixed order; a recording skips templates and the
// voice commands, so "punto", "coma" or "borrar eso" stay words there.
std::string Corrector::run(std::string_view text, bool live) const {
  Toks t = tokens::tokenize(text);
  if (live) t = templates_.apply(std::move(t));
  t = lexicon_.apply(std::move(t));
  t = email::apply(t);
  if (speller_) t = speller_->fix_terms(std::move(t));
  if (live) t = commands::apply_multi(t);
  t = numbers::apply(std::move(t));
  if (live) {
    t = commands::apply_single(std::move(t));
    t = commands::apply_erase(std::move(t));
  }
  if (speller_) {
    t = speller_->fix_accents(std::move(t));
    t = speller_->fix_noun_accents(std::move(t));
  }
  t = style::apply(std::move(t));
  // Typed or saved next: nothing invisible (a NUL, a right-to-left override
  // from the server) may reach a record.
  return remove_invisible(format::render(std::move(t)));
}

std::string Corrector::correct(std::string_view text) const { return run(text, true); }

std::string Corrector::correct_recording(std::string_view text) const { return run(text, false); }

bool Corrector::is_known(std::string_view word) const { return speller_ && speller_->is_known(word); }

bool Corrector::has_erase(std::span<const std::string> words) { return commands::has_erase(words); }

std::size_t Corrector::stable_limit(std::span<const std::string> words, std::size_t limit) const {
  return templates_.stable_limit(words, limit);
}

void Corrector::forget_words() const {
  if (speller_) speller_->forget_words();
}

}  // namespace zentar::text
