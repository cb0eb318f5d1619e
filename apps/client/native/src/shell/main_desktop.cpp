// hushlane: the desktop program. One window with the client page; the native core runs
// in-process behind the window's QWebChannel bridge. See docs/shell.md.
//
// Chromium refuses to start its sandbox as root; when run as root (containers, CI under
// Xvfb) the program turns the sandbox off (QTWEBENGINE_DISABLE_SANDBOX=1) and says so.

#include <unistd.h>

#include <QApplication>
#include <iostream>
#include <vector>

#include "app/application.h"
#include "app/install_layout.h"
#include "bridge/command_executor.h"
#include "files/data_dir.h"
#include "page/packaged_config.h"
#include "page/process_restart.h"
#include "shell/app_scheme.h"
#include "shell/desktop_options.h"
#include "shell/main_window.h"

namespace {

void allow_running_as_root() {
  if (::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) return;
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  std::cerr << "hushlane: running as root: the web view's sandbox is off "
               "(QTWEBENGINE_DISABLE_SANDBOX=1)"
            << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  hushlane::app::program_path();  // kept from now on: a restart runs the installed path
  // QApplication takes its own options out of argv; a restart needs them all.
  std::vector<char*> original_argv(argv, argv + argc);
  original_argv.push_back(nullptr);
  allow_running_as_root();
  hushlane::shell::register_app_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication qt_app(argc, argv);

  auto options = hushlane::shell::parse_desktop_options(QCoreApplication::arguments());
  if (!options) {
    std::cerr << "hushlane: " << options.error() << std::endl;
    return 2;
  }
  if (options->data_dir) setenv("HUSHLANE_DATA_DIR", options->data_dir->c_str(), 1);
  auto config = hushlane::page::load_packaged_config();
  if (!config) {
    std::cerr << "hushlane: " << config.error() << std::endl;
    return 1;
  }
  QApplication::setApplicationName(QString::fromStdString(config->product_name));
  QApplication::setApplicationVersion(QString::fromStdString(config->version));
  QApplication::setDesktopFileName(QString::fromStdString(config->identifier));

  // The setup step; a failure ends the program before any window shows.
  auto app = hushlane::app::Application::start(std::cout);
  if (!app) {
    std::cerr << "hushlane: " << app.error() << std::endl;
    return 1;
  }

  hushlane::shell::ProcessRequests requests;
  int code = 0;
  {
    hushlane::bridge::CommandExecutor executor((*app)->registry());
    hushlane::shell::WindowSettings settings{std::move(config).value(), options->web_root,
                                             hushlane::files::data_dir() / "webview",
                                             options->dev_server};
    hushlane::shell::MainWindow window(settings, executor, (*app)->saved_files(), requests);
    window.show();
    code = QApplication::exec();
    // Finish the queued commands while the window's bridge can still take their
    // replies (they are dropped, as the event loop no longer runs).
    executor.stop();
  }
  // The exit event.
  (*app)->shutdown();
  if (requests.restart) {
    std::cout.flush();
    const auto restarted =
        hushlane::page::restart_program(hushlane::app::program_path(), original_argv.data());
    std::cerr << "hushlane: " << restarted.error() << std::endl;
    return 1;
  }
  return code;
}
