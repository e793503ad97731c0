#include "zentar/text/templates.hpp"

namespace zentar::text::templates {

// Not built yet: no template is recognised.
std::vector<Template> normalize(std::span<const Template> templates) { return {templates.begin(), templates.end()}; }
Templates::Templates(std::vector<Template>) {}
Toks Templates::apply(Toks tokens) const { return tokens; }
std::size_t Templates::stable_limit(std::span<const std::string>, std::size_t limit) const { return limit; }

}  // namespace zentar::text::templates
