#pragma once
// Short makers of tokens for the tables of the text tests.
#include "zentar/text/tokens.hpp"

namespace zentar::text::fixtures {

inline const Tok P = Tok::paragraph_break();
inline const Tok L = Tok::line_break();
inline Tok w(const char* s) { return Tok::word(s); }
inline Tok p(const char* s) { return Tok::punct(s); }
inline Tok v(const char* s) { return Tok::verbatim(s); }

}  // namespace zentar::text::fixtures
