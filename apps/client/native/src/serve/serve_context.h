#pragma once
// What every connection of one serve-mode server shares: where it is, its bridge token,
// the assets and documents it answers with, the command executor, and how a plug-in
// call asks the process to end.

#include <filesystem>
#include <functional>
#include <string>

#include "bridge/command_executor.h"
#include "bridge/stdio_transport.h"
#include "serve/bridge_access.h"
#include "updater/updater.h"

namespace hushlane::serve {

// How the serve process should end once the current reply has been written.
struct ProcessEnd {
  int code = 0;
  bool restart = false;  // start the same program again with the same arguments
};

struct ServeContext {
  LoopbackEndpoint endpoint;
  BridgeToken token;
  std::filesystem::path web_root;
  std::string policy_header;        // Content-Security-Policy on every response
  std::string runtime_config_text;  // the body of /runtime-config.json
  bridge::CommandExecutor& executor;
  std::function<void(ProcessEnd)> end_process;  // called on the server's thread
  std::size_t max_frame;                        // the largest request frame taken
  updater::Updater* updater;                    // plugin:updater calls; null: not served
};

// Bounds of one bridge connection. A frame may be as long as a --stdio request line
// (a whole file handed to save_file travels as one request).
inline constexpr std::size_t kMaxBridgeFrame = bridge::kMaxRequestLine;
// Requests a connection may have submitted or replied to but not yet written; reading
// pauses at this count and resumes as replies are written.
inline constexpr std::size_t kMaxOutstandingReplies = 64;

}  // namespace hushlane::serve
