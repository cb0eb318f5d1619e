#include "shell/app_page.h"

#include <QDesktopServices>
#include <QWebEngineSettings>
#include <QWidget>

#include "shell/page_permissions.h"
#include "shell/saved_file_window.h"

namespace hushlane::shell {

AppPage::AppPage(QWebEngineProfile* profile, QUrl origin, QObject* parent)
    : QWebEnginePage(profile, parent), origin_(std::move(origin)) {
  // Off by default: the web engine refuses every screen capture before asking anyone. With it
  // on, a screen capture comes to the permission rule like the microphone and camera.
  settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          &AppPage::on_permission_requested);
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (same_origin(url, origin_)) return true;
  if (isMainFrame && type == NavigationTypeLinkClicked &&
      (url.scheme() == "https" || url.scheme() == "http")) {
    QDesktopServices::openUrl(url);
  }
  return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType /*type*/) {
  // Owned by the window's view: gone before the profile is.
  return SavedFilePage::open_window(profile(), qobject_cast<QWidget*>(parent()));
}

void AppPage::on_permission_requested(const QUrl& origin, Feature feature) {
  setFeaturePermission(origin, feature, permission_for(origin_, origin, feature));
}

}  // namespace hushlane::shell
