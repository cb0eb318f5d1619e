#include "page/content_policy.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace hushlane::page {

namespace {

std::string attribute_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Position just after the opening tag `<{name}` ... `>` (the name followed by
// whitespace, '>' or '/'), skipping comments; nullopt when there is none.
std::optional<std::size_t> after_open_tag(const std::string& lowered, std::string_view name) {
  std::size_t at = 0;
  const std::string open = "<" + std::string(name);
  while ((at = lowered.find('<', at)) != std::string::npos) {
    if (lowered.compare(at, 4, "<!--") == 0) {
      const auto end = lowered.find("-->", at + 4);
      if (end == std::string::npos) return std::nullopt;
      at = end + 3;
      continue;
    }
    if (lowered.compare(at, open.size(), open) == 0) {
      const std::size_t next = at + open.size();
      const char follow = next < lowered.size() ? lowered[next] : '\0';
      if (follow == '>' || follow == '/' || std::isspace(static_cast<unsigned char>(follow))) {
        const auto close = lowered.find('>', next);
        if (close == std::string::npos) return std::nullopt;
        return close + 1;
      }
    }
    ++at;
  }
  return std::nullopt;
}

}  // namespace

std::string content_policy_text(const Json& directives) {
  std::string text;
  for (const auto& [directive, sources] : directives.items()) {
    if (!text.empty()) text += "; ";
    text += directive;
    for (const auto& source : sources) {
      text += ' ';
      text += source.get<std::string>();
    }
  }
  return text;
}

std::string inject_policy_meta(std::string_view html, std::string_view policy) {
  const std::string meta =
      R"(<meta http-equiv="Content-Security-Policy" content=")" + attribute_escape(policy) + "\">";
  const std::string lowered = lower(html);
  std::string out;
  out.reserve(html.size() + meta.size() + 16);
  if (auto head = after_open_tag(lowered, "head")) {
    out.append(html.substr(0, *head)).append(meta).append(html.substr(*head));
  } else if (auto root = after_open_tag(lowered, "html")) {
    out.append(html.substr(0, *root)).append("<head>").append(meta).append("</head>");
    out.append(html.substr(*root));
  } else {
    // No <html> either: keep a leading doctype in front so the document stays in
    // standards mode.
    std::size_t start = 0;
    const auto first = lowered.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && lowered.compare(first, 9, "<!doctype") == 0) {
      const auto close = lowered.find('>', first);
      if (close != std::string::npos) start = close + 1;
    }
    out.append(html.substr(0, start)).append("<head>").append(meta).append("</head>");
    out.append(html.substr(start));
  }
  return out;
}

}  // namespace hushlane::page
