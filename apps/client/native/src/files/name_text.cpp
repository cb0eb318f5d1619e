#include "files/name_text.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

namespace hushlane::files {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`; an invalid sequence consumes its maximal valid prefix
// (at least one byte) and yields U+FFFD.
char32_t decode_one(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  std::size_t k = 1;
  for (; k < length && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  i += k;
  return k == length ? cp : kReplacement;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::vector<char32_t> decode_all(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(decode_one(s, i));
  return out;
}

// The C.UTF-8 case tables, loaded once; null when the locale is missing (ASCII only then).
locale_t utf8_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char32_t simple_lower(char32_t cp) {
  if (locale_t l = utf8_locale()) return static_cast<char32_t>(towlower_l(cp, l));
  return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
}

bool is_cased(char32_t cp) {
  if (locale_t l = utf8_locale()) {
    return static_cast<char32_t>(towlower_l(cp, l)) != cp ||
           static_cast<char32_t>(towupper_l(cp, l)) != cp;
  }
  return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
}

// Characters skipped when looking for the letters around a sigma: apostrophes and other
// in-word punctuation, and combining marks.
bool is_case_ignorable(char32_t cp) {
  switch (cp) {
    case 0x27:
    case 0x2E:
    case 0x3A:
    case 0x5E:
    case 0x60:
    case 0xA8:
    case 0xAD:
    case 0xAF:
    case 0xB4:
    case 0xB7:
    case 0xB8:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
      return true;
    default:
      break;
  }
  return (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
         (cp >= 0xFE20 && cp <= 0xFE2F);
}

// A capital sigma ends a word when a cased letter comes before it and none after it
// (case-ignorable characters in between do not count).
bool is_final_sigma(const std::vector<char32_t>& text, std::size_t at) {
  bool cased_before = false;
  for (std::size_t i = at; i-- > 0;) {
    if (is_case_ignorable(text[i])) continue;
    cased_before = is_cased(text[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (is_case_ignorable(text[i])) continue;
    return !is_cased(text[i]);
  }
  return true;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) encode(decode_one(bytes, i), out);
  return out;
}

std::string unicode_lower(std::string_view utf8) {
  const std::vector<char32_t> text = decode_all(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t cp = text[i];
    if (cp == 0x130) {  // capital I with dot above: the one two-character lower form
      encode('i', out);
      encode(0x307, out);
    } else if (cp == 0x3A3) {
      encode(is_final_sigma(text, i) ? 0x3C2 : 0x3C3, out);
    } else {
      encode(simple_lower(cp), out);
    }
  }
  return out;
}

}  // namespace hushlane::files
