#pragma once
// The page's content policy in its two delivery forms: the Content-Security-Policy
// header of serve mode and the <meta http-equiv> element the desktop puts into every
// HTML document it serves (its scheme handler cannot set response headers).

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace hushlane::page {

// "default-src 'self'; script-src 'self'; ..." in the directives' order. `directives`
// is the validated policy of the packaged configuration.
std::string content_policy_text(const Json& directives);

// The origin of a service the page fetches from, as a policy source: "https://host[:port]"
// (scheme and host in lower case). Plain "http" only for the local machine (localhost,
// 127.0.0.1, [::1]). nullopt for any other URL, one with credentials, or a host or port
// holding characters that are not a host name's, an IP address's or digits.
std::optional<std::string> service_origin(std::string_view url);

// `directives` with `source` added to the end of `connect-src` (created when absent).
Json with_connect_source(Json directives, const std::string& source);

// `html` with <meta http-equiv="Content-Security-Policy" content="{policy}"> as the first
// element of <head> (a <head> is created after <html>, or at the very start, when the
// document has none), so the policy governs every element after it.
std::string inject_policy_meta(std::string_view html, std::string_view policy);

}  // namespace hushlane::page
