/*
 * Reads JSON requests line by line, queues each one as a command or as a rejection, and writes
 * replies as single lines under a mutex shared by the worker thread and this reading thread.
 */
#include "bridge/stdio_transport.h"

#include <mutex>
#include <string>

namespace hushlane::bridge {

void serve_stdio(CommandExecutor& executor, std::istream& in, std::ostream& out) {
  std::mutex out_mutex;
  auto write_line = [&](const Json& reply) {
    std::lock_guard<std::mutex> held(out_mutex);
    out << reply.dump() << '\n';
    out.flush();
  };
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines, including a lone carriage return from CRLF input, are skipped without a reply.
    if (line.empty() || line == "\r") continue;
    Json id;
    Status queued;
    // An oversized line is rejected without being parsed, so its reply carries a null id.
    if (line.size() > kMaxRequestLine) {
      queued = executor.submit_rejection(
          nullptr,
          fail("invalid request: line longer than " + std::to_string(kMaxRequestLine) + " bytes"),
          write_line);
    } else if (auto request = parse_request_text(line); !request) {
      id = request_id_of(line);
      queued = executor.submit_rejection(id, request.failure(), write_line);
    } else {
      id = request->id;
      queued = executor.submit(std::move(request).value(), write_line);
    }
    // When the queue refuses, this reply is written directly from the reading thread and can come
    // out ahead of replies that are still queued.
    if (!queued) write_line(make_reply(id, queued.failure()));
  }
  // Runs once input ends, letting already queued commands finish before returning.
  executor.stop();
}

}  // namespace hushlane::bridge
