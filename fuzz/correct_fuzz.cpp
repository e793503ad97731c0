// Any bytes through both pipelines of a profile with entries and templates:
// no crash, no sanitizer report, and the result is valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "zentar/base/utf8.hpp"
#include "zentar/text/corrector.hpp"

namespace {
const zentar::text::Corrector& corrector() {
  static const auto base = std::make_shared<const zentar::text::Speller>(zentar::text::Speller::builtin());
  static const std::vector<zentar::text::user::UserEntry> entries{{"eme ge", "mg"}, {"", "Pérez"}};
  static const std::vector<zentar::text::templates::Template> templates{{"ingreso", "Paciente de.\nPlan:"}};
  static const auto c = zentar::text::Corrector::for_profile_with_templates(entries, templates, false, base);
  return c;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto& c = corrector();
  if (!zentar::base::utf8::valid(c.correct(text))) std::abort();
  if (!zentar::base::utf8::valid(c.correct_recording(text))) std::abort();
  return 0;
}
