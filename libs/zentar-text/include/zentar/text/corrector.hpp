#pragma once
// The correction pipeline of one user profile.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "zentar/text/lexicon.hpp"
#include "zentar/text/speller.hpp"
#include "zentar/text/templates.hpp"
#include "zentar/text/user.hpp"

namespace zentar::text {

// Contract: built once per profile and then shared read-only between threads
// (every member is const). Correction never fails: any text, valid UTF-8 or
// not, gives a text the caller owns. forget_words() empties the shared
// speller's cache, which every corrector built on that speller shares.
class Corrector {
 public:
  // The profile's pipeline: user layer, own specialty, other specialty and
  // general lexicon; its own speller only when it has entries or templates.
  static Corrector for_profile_with_templates(std::span<const user::UserEntry> entries,
                                              std::span<const templates::Template> templates, bool legal,
                                              std::shared_ptr<const Speller> base);

  // Live dictation: every stage. The result holds nothing invisible
  // (remove_invisible, visible.hpp).
  std::string correct(std::string_view text) const;
  // Recordings: no templates and no voice commands.
  std::string correct_recording(std::string_view text) const;

  bool is_known(std::string_view word) const;
  static bool has_erase(std::span<const std::string> words);
  std::size_t stable_limit(std::span<const std::string> words, std::size_t limit) const;
  // Empties the shared speller's accent cache (the end of every dictation).
  void forget_words() const;

  const std::shared_ptr<const Speller>& speller() const { return speller_; }

 private:
  std::string run(std::string_view text, bool live) const;

  Lexicon lexicon_;
  std::shared_ptr<const Speller> speller_;
  templates::Templates templates_;
};

// The words a profile adds to its speller: the written forms of the entries,
// then every alphanumeric run of each template text.
std::vector<std::string> profile_words(std::span<const user::UserEntry> entries,
                                       std::span<const templates::Template> templates);

}  // namespace zentar::text
