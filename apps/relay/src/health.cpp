/*
 * Builds the plain HTTP responses. Each starts from base_response, which sets the server name,
 * allows any origin, forbids caching and closes the connection. health_response answers an OPTIONS
 * preflight with 204 and the allowed methods, and answers GET or HEAD with the JSON counts.
 */
#include "health.h"

#include "base/json.h"
#include "relay_message.h"

namespace hushlane::relay {
namespace {
HttpResponse base_response(const UpgradeRequest& request, http::status status) {
  HttpResponse response{status, request.version()};
  response.set(http::field::server, "hushlane-relay");
  response.set(http::field::access_control_allow_origin, "*");
  response.set(http::field::cache_control, "no-store");
  response.keep_alive(false);
  return response;
}
}  // namespace

bool is_health_request(const UpgradeRequest& request) {
  std::string_view target = request.target();
  // The query string is cut off first, so /health?x=1 matches but /health/ does not.
  target = target.substr(0, target.find('?'));
  return target == "/health" &&
         (request.method() == http::verb::get || request.method() == http::verb::head ||
          request.method() == http::verb::options);
}

HttpResponse health_response(const UpgradeRequest& request, std::size_t nodes, std::size_t peers) {
  if (request.method() == http::verb::options) {
    HttpResponse response = base_response(request, http::status::no_content);
    response.set(http::field::access_control_allow_methods, "GET, HEAD, OPTIONS");
    response.prepare_payload();
    return response;
  }
  HttpResponse response = base_response(request, http::status::ok);
  response.set(http::field::content_type, "application/json");
  response.body() = dump(Json{{"nodes", nodes}, {"peers", peers}});
  response.prepare_payload();
  // prepare_payload runs before the body is cleared, so a HEAD answer keeps the Content-Length of
  // the GET body while sending no body.
  if (request.method() == http::verb::head) response.body().clear();
  return response;
}

HttpResponse not_found_response(const UpgradeRequest& request) {
  HttpResponse response = base_response(request, http::status::not_found);
  response.set(http::field::content_type, "text/plain");
  response.body() = "not found\n";
  response.prepare_payload();
  return response;
}

}  // namespace hushlane::relay
