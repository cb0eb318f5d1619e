#pragma once
// Plain HTTP answers on the node's port: GET /health gives {"nodes": n, "peers": m} readable
// from any origin; anything else that is not a WebSocket upgrade is 404.

#include <cstddef>

#include "net.h"

namespace hushlane::relay {

using HttpResponse = http::response<http::string_body>;

HttpResponse health_response(const UpgradeRequest& request, std::size_t nodes, std::size_t peers);
HttpResponse not_found_response(const UpgradeRequest& request);
bool is_health_request(const UpgradeRequest& request);

}  // namespace hushlane::relay
