/*
 * Trims whitespace from both ends of UTF-8 text. It counts ASCII space, the control characters tab
 * through carriage return and the multi-byte sequences in kWideSpaces. The result is a view into
 * the caller's text, so the text must outlive it.
 */
#include "identity/text.h"

#include <array>

namespace hushlane::identity {

namespace {

// UTF-8 encodings of the White_Space characters outside ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
    "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
    "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};

// The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the whitespace character at the start (or end) of `text`; 0 if none.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii_space(text.front())) return 1;
  for (std::string_view space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii_space(text.back())) return 1;
  for (std::string_view space : kWideSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

// Each loop repeats until no whitespace sequence matches at that end; for example, " \t x " ends
// as "x".
std::string_view trim_whitespace(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

}  // namespace hushlane::identity
