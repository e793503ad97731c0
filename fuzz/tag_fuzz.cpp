// Any bytes handed to the term tagger give an answer whose terms are valid
// UTF-8 and lie inside the text, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zentar/base/utf8.hpp"
#include "zentar/text/tagger.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zentar::text::TermTagger tagger = zentar::text::TermTagger::builtin();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t chars = zentar::base::utf8::count(text);
  std::size_t last_start = 0;
  for (const auto& hit : tagger.tag(text)) {
    if (hit.start >= hit.end || hit.end > chars || hit.start < last_start) std::abort();
    if (!zentar::base::utf8::valid(hit.term)) std::abort();
    if (zentar::base::utf8::count(hit.term) != hit.end - hit.start) std::abort();
    last_start = hit.start;
  }
  return 0;
}
