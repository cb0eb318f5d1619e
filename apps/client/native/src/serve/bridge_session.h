#pragma once
// One loopback bridge connection: a WebSocket carrying request envelopes in and reply
// envelopes out as JSON text frames, and the file chunk commands as binary frames
// (chunk_frame.h). Commands go to the executor; their replies hop back to the
// connection's thread and are written in completion order, one write in flight. The
// connection stops reading while kMaxOutstandingReplies are pending, so a peer that
// does not read cannot make the queue grow; a frame above the context's max_frame
// closes it with close code 1009.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>

#include "serve/serve_context.h"

namespace hushlane::serve {

// Takes over `stream` and completes the WebSocket handshake of `upgrade`, which has
// already passed check_bridge_request.
void start_bridge_session(boost::beast::tcp_stream stream,
                          boost::beast::http::request<boost::beast::http::string_body> upgrade,
                          std::shared_ptr<ServeContext> context);

}  // namespace hushlane::serve
