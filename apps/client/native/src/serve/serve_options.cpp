/*
 * Parses hushlane-serve's command line into ServeOptions. Flags may come in any order, and each
 * value is taken from the following argument. --host is narrowed to a loopback literal, and
 * --stdio is refused when combined with a serve-mode flag.
 */
#include "serve/serve_options.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>

namespace hushlane::serve {

Result<std::string> loopback_address(std::string_view host) {
  const std::string problem = "--host must be a loopback address: " + std::string(host);
  if (host == "localhost") return std::string("127.0.0.1");
  std::string_view literal = host;
  // Unwraps a bracketed IPv6 form such as "[::1]". "[]" is left as it is and then fails to parse.
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
    literal = literal.substr(1, literal.size() - 2);
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(literal), ec);
  if (ec || !address.is_loopback()) return fail(problem);
  return address.to_string();
}

Result<ServeOptions> parse_serve_options(int argc, const char* const* argv) {
  ServeOptions options;
  bool serve_flag = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Consumes the next argument by advancing i, so the loop skips it. Returns nullopt when the
    // flag is the last argument.
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (arg == "--stdio") {
      options.stdio = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--data-dir") {
      auto dir = value();
      if (!dir) return fail("--data-dir needs a folder");
      options.data_dir = std::string(*dir);
    } else if (arg == "--web-root") {
      auto dir = value();
      if (!dir) return fail("--web-root needs a folder");
      options.web_root = std::filesystem::path(*dir);
      // serve_flag marks serve-mode options for the --stdio check. --data-dir does not set it,
      // because main applies it in both modes.
      serve_flag = true;
    } else if (arg == "--host") {
      auto host = value();
      if (!host) return fail("--host needs an address");
      auto address = loopback_address(*host);
      if (!address) return address.failure();
      options.host = std::move(address).value();
      serve_flag = true;
    } else if (arg == "--port") {
      auto text = value();
      if (!text) return fail("--port needs a number");
      unsigned port = 0;
      auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), port);
      // The end check rejects trailing characters, so "8080x" fails. "0" is accepted, and "70000"
      // fails the range check.
      if (ec != std::errc() || end != text->data() + text->size() || port > 65535) {
        return fail("--port must be a number from 0 to 65535: " + std::string(*text));
      }
      options.port = static_cast<unsigned short>(port);
      serve_flag = true;
    } else {
      return fail("unknown argument: " + std::string(arg));
    }
  }
  // Checked after the loop, so the order of the flags does not matter.
  if (options.stdio && serve_flag) {
    return fail("--stdio cannot be combined with --port, --host or --web-root");
  }
  return options;
}

}  // namespace hushlane::serve
