#pragma once
// One HTTP connection of serve mode: GET/HEAD of the page's assets (index.html for
// client routes), /runtime-config.json, and the upgrade to the bridge at /bridge. Every
// request must name the server in its Host header; every response carries the content
// policy.

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "serve/serve_context.h"

namespace hushlane::serve {

void start_http_session(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServeContext> context);

}  // namespace hushlane::serve
