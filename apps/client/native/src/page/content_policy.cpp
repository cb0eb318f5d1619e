/*
 * Builds the page's content policy as text and places it in HTML. service_origin checks a service
 * URL and turns it into a policy source. with_connect_source adds that source to a copy of the
 * directives, and content_policy_text joins the directives into one policy string.
 * inject_policy_meta escapes that string into a meta element and splices it in after the opening
 * head or html tag, which it finds by scanning a lower-cased copy of the document.
 */
#include "page/content_policy.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace hushlane::page {

namespace {

// Escapes the four characters that could end or break a double-quoted attribute value, so the
// policy text can sit inside content="..."; single quotes, as in 'self', pass through unchanged.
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

// Lower-cases byte by byte, so the result has exactly the length of the input and every index
// found in it is valid for the original text.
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
    // A tag name inside a comment is not taken, and an unterminated comment ends the search with
    // nullopt.
    if (lowered.compare(at, 4, "<!--") == 0) {
      const auto end = lowered.find("-->", at + 4);
      if (end == std::string::npos) return std::nullopt;
      at = end + 3;
      continue;
    }
    if (lowered.compare(at, open.size(), open) == 0) {
      const std::size_t next = at + open.size();
      const char follow = next < lowered.size() ? lowered[next] : '\0';
      // The character after the name must end it, so a search for "head" does not stop at
      // "<header>"; the end of the text counts as NUL and does not match.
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

bool host_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
}

bool ipv6_char(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::optional<std::string> service_origin(std::string_view url) {
  const std::string lowered = lower(url);
  std::string scheme;
  for (const char* candidate : {"https", "http"}) {
    if (lowered.starts_with(std::string(candidate) + "://")) {
      scheme = candidate;
      break;
    }
  }
  if (scheme.empty()) return std::nullopt;
  const std::size_t start = scheme.size() + 3;
  const std::size_t end = lowered.find_first_of("/?#", start);
  const std::string_view authority = std::string_view(lowered).substr(
      start, end == std::string::npos ? std::string_view::npos : end - start);

  // host, then an optional ":port"; an IPv6 host is bracketed.
  std::size_t host_end = 0;
  bool host_ok = false;
  // For "[::1]:8080", host_end becomes 5 once it steps past the bracket, and only "::1" is
  // checked; "[]" fails because host_end must exceed 2.
  if (authority.starts_with('[')) {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos) return std::nullopt;
    ++host_end;
    host_ok = host_end > 2 &&
              std::all_of(authority.begin() + 1, authority.begin() + host_end - 1, ipv6_char);
  } else {
    // Without brackets the host ends at the first ':'. "user@host" fails on the '@', and
    // "user:pass@host" passes the host "user" but then fails the port check.
    host_end = std::min(authority.find(':'), authority.size());
    host_ok = host_end > 0 &&
              std::all_of(authority.begin(), authority.begin() + host_end, host_name_char);
  }
  if (!host_ok) return std::nullopt;
  const std::string_view host = authority.substr(0, host_end);
  const std::string_view rest = authority.substr(host_end);
  if (!rest.empty()) {
    const std::string_view port = rest.substr(1);
    // Whatever follows the host must be a ':' and then one to five digits.
    if (rest.front() != ':' || port.empty() || port.size() > 5 || !all_digits(port)) {
      return std::nullopt;
    }
  }
  const bool local = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  if (scheme == "http" && !local) return std::nullopt;
  return scheme + "://" + std::string(authority);
}

Json with_connect_source(Json directives, const std::string& source) {
  directives["connect-src"].push_back(source);
  return directives;
}

// Each directive becomes its name followed by its sources, separated by spaces, and directives are
// joined by "; " in the order items() yields them:
// {"default-src":["'self'"],"img-src":["'self'","data:"]} gives "default-src 'self'; img-src
// 'self' data:". check_policy makes sure every source is a string.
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
  // Positions come from the lower-cased copy, but the slices are taken from the original html;
  // this works because lower keeps the length.
  if (auto head = after_open_tag(lowered, "head")) {
    out.append(html.substr(0, *head)).append(meta).append(html.substr(*head));
  } else if (auto root = after_open_tag(lowered, "html")) {
    out.append(html.substr(0, *root)).append("<head>").append(meta).append("</head>");
    out.append(html.substr(*root));
  } else {
    // No <html> either: keep a leading doctype in front so the document stays in
    // standards mode.
    std::size_t start = 0;
    // Only whitespace may come before the doctype; if the doctype's '>' is missing, the head goes
    // at position 0.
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
