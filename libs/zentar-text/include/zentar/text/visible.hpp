#pragma once
// What may reach a document: text that is about to be typed or saved keeps
// only characters a reader can see (and line breaks and tabs).
#include <string>
#include <string_view>

namespace zentar::text {

// The text without control characters other than line feed, carriage return
// and tab (C0, DEL, C1: a NUL byte included) and without bidirectional
// formatting marks (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069), which could reorder what a record shows. Everything else, invalid
// bytes included, stays as it is. Pure: any thread may call it.
std::string remove_invisible(std::string_view text);

// Whether remove_invisible would take this character out.
bool is_invisible(char32_t c);

}  // namespace zentar::text
