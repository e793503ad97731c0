// The readers of the settings, preferences, dictionary and template files,
// the account request from a second copy and the page-request keys: any bytes
// give a value or a refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zentar/desktop/app/assets.hpp"
#include "zentar/desktop/account/session.hpp"
#include "zentar/desktop/account/settings.hpp"
#include "zentar/text/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto s = zentar::desktop::settings::parse(text)) {
    // What is read back from a written file is what was written.
    auto again = zentar::desktop::settings::parse(zentar::desktop::settings::file_text(*s));
    if (!again || !(*again == *s)) __builtin_trap();
  }
  (void)zentar::desktop::settings::parse_account(text);
  (void)zentar::text::records::parse_entries(text);
  (void)zentar::text::records::parse_templates(text);
  (void)zentar::desktop::account_request_from_text(text);
  (void)zentar::desktop::assets::request_key(text);
  return 0;
}
