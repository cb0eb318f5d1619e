// The desktop program under Xvfb: starts `hushlane` with a temporary data directory and
// drives its page through the web engine's DevTools protocol: the window and its content
// policy, the QWebChannel bridge, media capture (microphone and screen, the web engine's fake
// devices standing in), an identity created through it and shown by the page after a reload,
// a screenshot, and the exit through the process plug-in.
//
// The program under test is the build's, or the one named by HUSHLANE_DESKTOP_BIN (an
// installed or unpacked tree: scripts/check-packages); it uses the page and configuration of
// its own prefix. HUSHLANE_SMOKE_OUTPUT names the folder for the log and screenshots.
//
// Skipped (with the reason) when xvfb-run or the built page is missing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../serve_test_client.h"
#include "../test_support.h"
#include "app/install_layout.h"
#include "base/json.h"
#include "files/desktop_dir.h"
#include "page/content_policy.h"
#include "page/packaged_config.h"
#include "page/runtime_config.h"

namespace hushlane::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hushlane::testing::TempDir;

constexpr auto kStartTimeout = 90s;

std::string from_env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

const fs::path& desktop_bin() {
  static const fs::path bin = from_env("HUSHLANE_DESKTOP_BIN", HUSHLANE_DESKTOP_BIN);
  return bin;
}

const fs::path& smoke_output() {
  static const fs::path dir = from_env("HUSHLANE_SMOKE_OUTPUT", HUSHLANE_SMOKE_OUTPUT);
  return dir;
}

std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

unsigned short free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(0)});
  return acceptor.local_endpoint().port();
}

// `hushlane` under xvfb-run, in its own process group, output to a log file.
class DesktopProcess {
 public:
  // Received files go to `desktop_dir`.
  DesktopProcess(const fs::path& xvfb_run, const fs::path& data_dir, const fs::path& desktop_dir,
                 unsigned short devtools_port, const fs::path& log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const std::string address = "127.0.0.1:" + std::to_string(devtools_port);
      ::setenv("QTWEBENGINE_REMOTE_DEBUGGING", address.c_str(), 1);
      ::setenv(files::kDesktopDirVariable, desktop_dir.c_str(), 1);
      // The web engine's own fake microphone and camera stand in for devices; its permission
      // prompt is not faked, so the window's own rule answers every capture request.
      ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--use-fake-device-for-media-stream", 1);
      std::FILE* out = std::fopen(log.c_str(), "w");
      if (out) {
        ::dup2(::fileno(out), STDOUT_FILENO);
        ::dup2(::fileno(out), STDERR_FILENO);
      }
      std::string program = xvfb_run.string(), auto_display = "-a", server = "-s",
                  screen = "-screen 0 1280x800x24", desktop = desktop_bin().string(),
                  data_flag = "--data-dir", data = data_dir.string();
      char* argv[] = {program.data(), auto_display.data(), server.data(), screen.data(),
                      desktop.data(), data_flag.data(),    data.data(),   nullptr};
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
  }
  ~DesktopProcess() {
    if (pid_ <= 0 || exited_) return;
    ::kill(-pid_, SIGTERM);
    if (!wait_for_exit(10s)) {
      ::kill(-pid_, SIGKILL);
      wait_for_exit(10s);
    }
  }

  // The exit code once the process has ended within `limit`.
  std::optional<int> wait_for_exit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// A DevTools protocol connection to one page.
class DevTools {
 public:
  // Waits until the page target at `url_prefix` is listed, then connects to it.
  bool connect(unsigned short port, const std::string& url_prefix) {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        const auto list = hushlane::testing::http_get(port, "/json/list");
        const Json targets = Json::parse(list.body, nullptr, false);
        for (const auto& target : targets.is_array() ? targets : Json::array()) {
          const std::string url = target.value("url", "");
          if (target.value("type", "") != "page" || url.rfind(url_prefix, 0) != 0) continue;
          const std::string ws = target.value("webSocketDebuggerUrl", "");
          const auto path = ws.find("/devtools/");
          if (path == std::string::npos) continue;
          return client_.open(port, ws.substr(path)) == 101;
        }
      } catch (const std::exception&) {
        // Not listening yet.
      }
      std::this_thread::sleep_for(500ms);
    }
    return false;
  }

  Json send(const std::string& method, Json params = Json::object()) {
    const int id = ++next_id_;
    client_.send(Json{{"id", id}, {"method", method}, {"params", params}}.dump());
    for (;;) {
      auto text = client_.receive();
      if (!text) return Json{{"error", "connection closed"}};
      Json message = Json::parse(*text, nullptr, false);
      if (message.is_object() && message.value("id", 0) == id) return message;
    }
  }

  // Runs `expression` in the page, awaiting a promise; the value, or the exception text
  // as {"exception": ...}.
  Json evaluate(const std::string& expression) {
    const Json reply =
        send("Runtime.evaluate",
             {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
    if (reply.contains("error")) return Json{{"exception", reply["error"].dump()}};
    const Json& result = reply["result"];
    if (result.contains("exceptionDetails")) {
      return Json{{"exception", result["exceptionDetails"].dump()}};
    }
    return result["result"].value("value", Json());
  }

  // evaluate(), tried again while the page is still replacing its document (the
  // expression's context goes away with the old one).
  Json evaluate_in_new_document(const std::string& expression) {
    for (int attempt = 0;; ++attempt) {
      Json value = evaluate(expression);
      const bool replaced =
          value.is_object() && value.contains("exception") &&
          (value["exception"].get<std::string>().find("context") != std::string::npos);
      if (!replaced || attempt == 20) return value;
      std::this_thread::sleep_for(500ms);
    }
  }

 private:
  hushlane::testing::WsClient client_;
  int next_id_ = 0;
};

// Calls the native bridge through the page's QWebChannel transport, resolving with the
// reply envelope as text.
const char* kInstallBridgeCall = R"JS(
window.__smokeCall = (cmd, args) => new Promise((resolve) => {
  const go = (bridge) => {
    const id = 'smoke-' + Math.random();
    const onReply = (text) => {
      const reply = JSON.parse(text);
      if (reply.id !== id) return;
      bridge.reply.disconnect(onReply);
      resolve(text);
    };
    bridge.reply.connect(onReply);
    bridge.invoke(JSON.stringify({ id, cmd, args: args || {} }));
  };
  if (window.__smokeBridge) return go(window.__smokeBridge);
  new QWebChannel(qt.webChannelTransport, (channel) => {
    window.__smokeBridge = channel.objects.hushlane;
    go(window.__smokeBridge);
  });
});
'installed'
)JS";

const char* kWaitForRender = R"JS(
new Promise((resolve, reject) => {
  const started = Date.now();
  const check = () => {
    const root = document.getElementById('root');
    if (document.readyState === 'complete' && root && root.childElementCount > 0) {
      return resolve(true);
    }
    if (Date.now() - started > 60000) return reject(new Error('page did not render'));
    setTimeout(check, 100);
  };
  check();
})
)JS";

const char* kWaitForCreateIdentity = R"JS(
new Promise((resolve, reject) => {
  const started = Date.now();
  const check = () => {
    const buttons = [...document.querySelectorAll('button')];
    if (buttons.some((b) => b.textContent.includes('Create Identity'))) return resolve(true);
    // The welcome screen comes first; its button leads on.
    const enter = buttons.find((b) => b.textContent.trim() === 'Enter');
    if (enter) enter.click();
    if (Date.now() - started > 30000) return reject(new Error(document.body.innerText));
    setTimeout(check, 100);
  };
  check();
})
)JS";

// Inserts a script from another origin and an inline script; reports what the content
// policy refused and whether either ran.
const char* kInjectForeignScripts = R"JS(
new Promise((resolve) => {
  const refused = [];
  document.addEventListener('securitypolicyviolation',
                            (e) => refused.push(e.effectiveDirective + ' ' + e.blockedURI));
  const foreign = document.createElement('script');
  foreign.src = 'http://127.0.0.1:9/injected.js';
  document.head.appendChild(foreign);
  const inline = document.createElement('script');
  inline.textContent = 'window.__inlineRan = true;';
  document.head.appendChild(inline);
  setTimeout(() => resolve({ refused, inlineRan: window.__inlineRan === true }), 1000);
})
)JS";

// Captures the microphone; the kind and state of each track it yields (stopped at once), or
// the refusal.
const char* kCaptureMicrophone = R"JS(
navigator.mediaDevices.getUserMedia({ audio: true }).then((stream) => {
  const tracks = stream.getTracks().map((track) => [track.kind, track.readyState]);
  stream.getTracks().forEach((track) => track.stop());
  return tracks;
}, (error) => 'refused: ' + error.name + ' ' + error.message)
)JS";

// A screen capture: its video track's label and size (stopped at once), or the refusal.
const char* kCaptureScreen = R"JS(
navigator.mediaDevices.getDisplayMedia({ video: true }).then((stream) => {
  const tracks = stream.getTracks().map((track) => {
    const { width, height } = track.getSettings();
    return [track.kind, track.readyState, track.label, width, height];
  });
  stream.getTracks().forEach((track) => track.stop());
  return tracks;
}, (error) => 'refused: ' + error.name + ' ' + error.message)
)JS";

// Writes a PNG of the page to `file`.
void save_screenshot(DevTools& devtools, const fs::path& file) {
  const Json shot = devtools.send("Page.captureScreenshot", {{"format", "png"}});
  const std::string base64 = shot["result"].value("data", "");
  ASSERT_FALSE(base64.empty()) << shot.dump();
  std::string png(base64.size(), '\0');
  std::size_t png_size = 0;
  ASSERT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(png.data()), png.size(), base64.data(),
                        base64.size(), nullptr, &png_size, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  png.resize(png_size);
  ASSERT_EQ(png.substr(1, 3), "PNG");
  std::ofstream(file, std::ios::binary) << png;
}

// A 1 x 1 PNG.
constexpr const char* kOnePixelPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

// A function of a URL: resolves with the image's width once it loads, or "error".
constexpr const char* kImageLoads = R"JS(
((src) => new Promise((resolve) => {
  const image = new Image();
  image.onload = () => resolve(image.naturalWidth);
  image.onerror = () => resolve('error');
  image.src = src;
})))JS";

// True when a page target at `url` is listed within a few seconds.
bool has_page(unsigned short port, const std::string& url) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto list = hushlane::testing::http_get(port, "/json/list");
    const Json targets = Json::parse(list.body, nullptr, false);
    for (const auto& target : targets.is_array() ? targets : Json::array()) {
      if (target.value("url", "") == url) return true;
    }
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

Json bridge_call(DevTools& devtools, const std::string& cmd, const Json& args = Json::object()) {
  const Json text = devtools.evaluate("__smokeCall(" + Json(cmd).dump() + ", " + args.dump() + ")");
  if (!text.is_string()) return Json{{"exception", text.dump()}};
  return Json::parse(text.get<std::string>());
}

class DesktopSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_run_ = find_program("xvfb-run");
    if (!xvfb_run_) GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb)";
    const fs::path index = app::install_layout(desktop_bin().parent_path()).web_root / "index.html";
    if (!fs::exists(index)) {
      GTEST_SKIP() << "the page is not built: " << index.string()
                   << " is missing (npm run build in apps/client/web)";
    }
    fs::create_directories(smoke_output());
  }

  std::optional<fs::path> xvfb_run_;
};

TEST_F(DesktopSmoke, CreatesAnIdentityThroughTheBridgeUnderXvfb) {
  TempDir dir;
  const fs::path& output = smoke_output();
  const fs::path log = output / "hushlane.log";
  const unsigned short port = free_port();
  DesktopProcess desktop(*xvfb_run_, dir / "data", dir / "Desktop", port, log);
  DevTools devtools;
  ASSERT_TRUE(devtools.connect(port, "hushlane://app/"))
      << "no page at hushlane://app/ within the time limit; see " << log.string();
  ASSERT_EQ(devtools.evaluate_in_new_document(kWaitForRender), true) << "see " << log.string();

  // The window and the document: one window of 768 x 600, the packaged policy as the
  // first element of <head>.
  auto config =
      page::load_packaged_config(app::install_layout(desktop_bin().parent_path()).config_dir);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(devtools.evaluate("document.title"), "hushlane");
  EXPECT_EQ(devtools.evaluate("[innerWidth, innerHeight]"), Json::array({768, 600}));
  EXPECT_EQ(devtools.evaluate("document.head.firstElementChild.getAttribute('http-equiv')"),
            "Content-Security-Policy");
  EXPECT_EQ(devtools.evaluate("document.head.firstElementChild.content"),
            page::content_policy_text(config->content_policy));

  // The runtime configuration beside the page, read with fetch() as the page does; the
  // desktop has no loopback bridge to name.
  EXPECT_EQ(devtools.evaluate("fetch(new URL('runtime-config.json', document.baseURI), "
                              "{cache: 'no-store'}).then((r) => r.json())"),
            page::runtime_config(*config, std::nullopt));

  // Scripts from another origin and inline scripts are refused.
  const Json injected = devtools.evaluate(kInjectForeignScripts);
  ASSERT_TRUE(injected.is_object()) << injected.dump();
  EXPECT_FALSE(injected["inlineRan"].get<bool>());
  const std::string refused = injected["refused"].dump();
  EXPECT_NE(refused.find("script-src-elem http://127.0.0.1:9/injected.js"), std::string::npos)
      << refused;
  EXPECT_NE(refused.find("script-src-elem inline"), std::string::npos) << refused;

  // The bridge: the page's transport is there; unknown names, plug-ins and the
  // permission behind the web Notification API.
  ASSERT_EQ(devtools.evaluate(kInstallBridgeCall), "installed");
  const Json unknown = bridge_call(devtools, "no_such_command");
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(unknown["error"], "unknown command: no_such_command");
  EXPECT_EQ(bridge_call(devtools, "plugin:notification|is_permission_granted")["result"], true);
  EXPECT_EQ(devtools.evaluate("Notification.requestPermission()"), "granted");

  // Media capture is granted to the page's own origin (page_permissions.h; other origins are
  // refused, shell_tests): the microphone yields a live track.
  EXPECT_EQ(devtools.evaluate(kCaptureMicrophone), Json::parse(R"([["audio", "live"]])"));
  // A screen capture needs no picker in this web engine: it shares the first monitor whole, here
  // the Xvfb screen of 1280 x 800.
  const Json screen = devtools.evaluate(kCaptureScreen);
  ASSERT_TRUE(screen.is_array() && screen.size() == 1) << screen.dump();
  EXPECT_EQ(screen[0][0], "video");
  EXPECT_EQ(screen[0][1], "live");
  EXPECT_EQ(screen[0][2].get<std::string>().rfind("screen:", 0), 0u) << screen.dump();
  EXPECT_EQ(screen[0][3], 1280);
  EXPECT_EQ(screen[0][4], 800);

  // A first start leads from the welcome screen to the screen that creates an identity.
  EXPECT_EQ(bridge_call(devtools, "has_identity")["result"], false);
  EXPECT_EQ(devtools.evaluate(kWaitForCreateIdentity), true);
  save_screenshot(devtools, output / "create-identity.png");

  // An identity, created through the bridge.
  const Json created = bridge_call(
      devtools, "setup_identity",
      {{"username", "smoke-user"}, {"password", "smoke-password"}, {"displayName", "Smoke"}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  EXPECT_EQ(bridge_call(devtools, "is_unlocked")["result"], true);
  const Json info = bridge_call(devtools, "get_identity_info");
  ASSERT_EQ(info["ok"], true) << info.dump();
  const std::string peer_id = info["result"].value("public_key", "");
  ASSERT_EQ(peer_id.size(), 64u) << info.dump();

  // After a reload the page, on its own bridge connection, shows the main screen of the loaded
  // identity, whose sidebar footer names the peer ID in its tooltip.
  devtools.evaluate("location.reload(); true");
  const std::string wait_for_peer = R"JS(
    new Promise((resolve, reject) => {
      const started = Date.now();
      const wanted = )JS" + Json("Your Peer ID: " + peer_id).dump() +
                                    R"JS(;
      const check = () => {
        const titled = [...document.querySelectorAll("[title]")];
        if (titled.some((element) => element.title === wanted)) return resolve(true);
        if (Date.now() - started > 60000) return reject(new Error(document.body.innerText));
        setTimeout(check, 200);
      };
      check();
    }))JS";
  EXPECT_EQ(devtools.evaluate_in_new_document(wait_for_peer), true);

  save_screenshot(devtools, output / "main-window.png");

  // Files saved this run, and only those, load at hushlane://files; a saved file's URL opens in
  // a window of its own.
  ASSERT_EQ(devtools.evaluate(kInstallBridgeCall), "installed");
  const fs::path desk = fs::weakly_canonical(dir / "Desktop");
  const Json saved = devtools.evaluate(
      "__smokeCall('save_file', {path: " + Json((desk / "shown.png").string()).dump() +
      ", data: Array.from(atob(" + Json(kOnePixelPng).dump() + "), (c) => c.charCodeAt(0))})");
  ASSERT_NE(saved.get<std::string>().find("\"ok\":true"), std::string::npos) << saved.dump();
  ASSERT_TRUE(devtools
                  .evaluate("__smokeCall('save_file', {path: " +
                            Json((desk / "replaced.png").string()).dump() +
                            ", data: Array.from(atob(" + Json(kOnePixelPng).dump() +
                            "), (c) => c.charCodeAt(0))})")
                  .is_string());
  fs::copy_file(desk / "shown.png", desk / "unsaved.png");
  fs::copy_file(desk / "shown.png", dir / "other.png");
  fs::rename(dir / "other.png", desk / "replaced.png");
  const auto loads = [&](const fs::path& path) {
    return devtools.evaluate(std::string(kImageLoads) + "(" +
                             Json("hushlane://files" + path.string()).dump() + ")");
  };
  EXPECT_EQ(loads(desk / "shown.png"), 1) << "a saved image loads, 1 pixel wide";
  EXPECT_EQ(loads(desk / "unsaved.png"), "error") << "a file not saved this run";
  EXPECT_EQ(loads(desk / "replaced.png"), "error") << "a saved file replaced since";
  devtools.evaluate("window.open(" +
                    Json("hushlane://files" + (desk / "shown.png").string()).dump() +
                    ", '_blank', 'noopener'); window.open('https://example.com/', '_blank'); true");
  EXPECT_TRUE(has_page(port, "hushlane://files" + (desk / "shown.png").string()))
      << "no window for the saved file";

  // The process plug-in ends the program with the code asked for.
  ASSERT_EQ(devtools.evaluate(kInstallBridgeCall), "installed");
  devtools.evaluate("__smokeCall('plugin:process|exit', { code: 0 }); true");
  const auto code = desktop.wait_for_exit(60s);
  ASSERT_TRUE(code.has_value()) << "hushlane did not exit; see " << log.string();
  EXPECT_EQ(*code, 0);

  std::ifstream username(dir / "data" / "username.txt");
  std::string stored;
  std::getline(username, stored);
  EXPECT_EQ(stored, "smoke-user");
  std::ifstream out(log);
  const std::string printed(std::istreambuf_iterator<char>(out), {});
  EXPECT_NE(printed.find("[db] cr-sqlite extension"), std::string::npos) << printed;
}

}  // namespace
}  // namespace hushlane::shell
