/*
 * Builds the window's web engine parts in order: a named profile with storage under the given
 * directory, the scheme handler for assets and saved files, the notifier behind page
 * notifications, and the plug-in host and native bridge exposed on a QWebChannel. The view and its
 * page come last. The page is held to the start URL's origin and gets qwebchannel.js and the
 * same-origin fetch script before anything loads.
 */
#include "shell/main_window.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEngineNotification>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/install_layout.h"
#include "page/content_policy.h"
#include "page/runtime_config.h"
#include "shell/app_page.h"
#include "shell/app_scheme.h"
#include "shell/native_bridge.h"
#include "shell/same_origin_fetch.h"
#include "shell/window_zoom.h"
#include "updater/update_config.h"

namespace hushlane::shell {

namespace {

// qwebchannel.js from the QtWebChannel module's resources, run before the page's own
// scripts so that `QWebChannel` and `qt.webChannelTransport` are there when it starts.
QWebEngineScript web_channel_script() {
  QFile file(":/qtwebchannel/qwebchannel.js");
  QWebEngineScript script;
  // If the resource cannot be opened, the script stays empty and the window is still built.
  if (file.open(QIODevice::ReadOnly)) script.setSourceCode(QString::fromUtf8(file.readAll()));
  script.setName("qwebchannel.js");
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

}  // namespace

MainWindow::MainWindow(const WindowSettings& settings, bridge::CommandExecutor& executor,
                       const files::SavedFiles& saved_files, ProcessRequests& requests) {
  const auto& config = settings.config;
  profile_ = std::make_unique<QWebEngineProfile>(QString::fromStdString(config.identifier));
  profile_->setPersistentStoragePath(QString::fromStdString(settings.storage_dir.string()));
  profile_->setCachePath(QString::fromStdString((settings.storage_dir / "cache").string()));

  // No bridge URL is passed to runtime_config here, because the page reaches native code through
  // the channel object instead.
  scheme_ = std::make_unique<AppSchemeHandler>(
      settings.web_root, page::page_content_policy(config),
      QByteArray::fromStdString(page::runtime_config(config, std::nullopt).dump()), saved_files);
  profile_->installUrlSchemeHandler(kAppScheme, scheme_.get());

  notifier_ = std::make_unique<DesktopNotifier>(QString::fromStdString(config.product_name));
  profile_->setNotificationPresenter(
      [notifier = notifier_.get()](std::unique_ptr<QWebEngineNotification> notification) {
        // The page's notification is marked shown only when the notifier reports success.
        if (notifier->show(notification->title(), notification->message())) notification->show();
      });

  plugins_ = std::make_unique<PluginHost>(*notifier_, requests,
                                          updater::update_settings(config, app::program_path()));
  bridge_ = std::make_unique<NativeBridge>(executor, *plugins_);
  channel_ = std::make_unique<QWebChannel>();
  channel_->registerObject("hushlane", bridge_.get());

  start_url_ = settings.dev_server ? QUrl(QString::fromStdString(config.dev_server_url + "/"))
                                   : app_url("/");
  view_ = std::make_unique<QWebEngineView>();
  auto* page = new AppPage(profile_.get(), start_url_.adjusted(QUrl::RemovePath), view_.get());
  page->scripts().insert(web_channel_script());
  page->scripts().insert(same_origin_fetch_script());
  page->setWebChannel(channel_.get(), QWebEngineScript::MainWorld);
  view_->setPage(page);
  view_->setObjectName(QString::fromStdString(config.window.label));
  view_->setWindowTitle(QString::fromStdString(config.window.title));
  view_->resize(config.window.width, config.window.height);
  plugins_->set_window(view_.get());
  // The zoom level is kept in a file beside the web view's storage.
  zoom_ = std::make_unique<WindowZoom>(*view_, settings.storage_dir / "window-zoom");
  view_->load(start_url_);
}

MainWindow::~MainWindow() {
  // The zoom's shortcuts live on the view; the page must go before the profile it was made
  // with.
  zoom_.reset();
  // The view owns the page, so resetting the view here removes the page while profile_ is still
  // alive, before the members are destroyed in reverse order.
  view_.reset();
}

void MainWindow::show() { view_->show(); }

}  // namespace hushlane::shell
