#pragma once
// The page's content policy in its two delivery forms: the Content-Security-Policy
// header of serve mode and the <meta http-equiv> element the desktop puts into every
// HTML document it serves (its scheme handler cannot set response headers).

#include <string>
#include <string_view>

#include "base/json.h"

namespace hushlane::page {

// "default-src 'self'; script-src 'self'; ..." in the directives' order. `directives`
// is the validated policy of the packaged configuration.
std::string content_policy_text(const Json& directives);

// `html` with <meta http-equiv="Content-Security-Policy" content="{policy}"> as the first
// element of <head> (a <head> is created after <html>, or at the very start, when the
// document has none), so the policy governs every element after it.
std::string inject_policy_meta(std::string_view html, std::string_view policy);

}  // namespace hushlane::page
