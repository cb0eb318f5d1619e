#pragma once
// The desktop window "main" and everything it is made of: the web engine profile
// (storage under the data directory), the hushlane:// asset handler, the page with its
// QWebChannel bridge object "hushlane" and the qwebchannel.js script, and the
// notification presenter that backs the page's Notification API. Built after the setup
// step; destroyed before the executor's owner goes away.

#include <QUrl>
#include <filesystem>
#include <memory>

#include "base/result.h"
#include "bridge/command_executor.h"
#include "files/saved_files.h"
#include "page/packaged_config.h"
#include "shell/plugin_host.h"

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace hushlane::shell {

class AppSchemeHandler;
class NativeBridge;
class WindowZoom;

struct WindowSettings {
  page::PackagedConfig config;
  std::filesystem::path web_root;
  std::filesystem::path storage_dir;  // the web view's local storage and cache
  bool dev_server = false;            // load from config.dev_server_url
};

class MainWindow {
 public:
  // `saved_files` (the files saved this run, served at hushlane://files) must outlive it.
  MainWindow(const WindowSettings& settings, bridge::CommandExecutor& executor,
             const files::SavedFiles& saved_files, ProcessRequests& requests);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void show();

 private:
  // Declared in construction order; destroyed in reverse, the view before the profile.
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<AppSchemeHandler> scheme_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::unique_ptr<PluginHost> plugins_;
  std::unique_ptr<NativeBridge> bridge_;
  std::unique_ptr<QWebChannel> channel_;
  std::unique_ptr<QWebEngineView> view_;
  std::unique_ptr<WindowZoom> zoom_;
  QUrl start_url_;
};

}  // namespace hushlane::shell
