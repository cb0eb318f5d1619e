#pragma once
// Addresses the updater may fetch from: https to any host, plain http only to the local
// machine (127.0.0.1, ::1, localhost). No user information, no fragments.

#include <string>
#include <string_view>

#include "base/result.h"

namespace hushlane::updater {

struct UpdateUrl {
  bool tls = false;
  std::string host;    // without brackets
  std::string port;    // digits
  std::string target;  // path and query, starting with '/'
};

// Fails with "refused address `{url}`: {why}".
Result<UpdateUrl> parse_update_url(std::string_view text);

// A redirect's Location: an absolute address, or a path on the same origin.
Result<UpdateUrl> resolve_redirect(const UpdateUrl& from, std::string_view location);

}  // namespace hushlane::updater
