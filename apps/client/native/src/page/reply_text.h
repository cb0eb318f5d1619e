#pragma once
// The text of a reply envelope as the page receives it. A string that is not valid
// UTF-8 (a file name, say) is written with replacement characters instead of failing
// the whole reply.

#include <string>

#include "base/json.h"

namespace hushlane::page {

inline std::string reply_text(const Json& reply) {
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace hushlane::page
