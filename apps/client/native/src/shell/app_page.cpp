#include "shell/app_page.h"

#include <QDesktopServices>
#include <QWidget>

#include "shell/saved_file_window.h"

namespace hushlane::shell {

AppPage::AppPage(QWebEngineProfile* profile, QUrl origin, QObject* parent)
    : QWebEnginePage(profile, parent), origin_(std::move(origin)) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          &AppPage::on_permission_requested);
}

bool AppPage::is_own_origin(const QUrl& url) const {
  return url.scheme() == origin_.scheme() && url.host() == origin_.host() &&
         url.port() == origin_.port();
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (is_own_origin(url)) return true;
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
  bool grant = false;
  switch (feature) {
    case Notifications:
    case Geolocation:
    case MediaAudioCapture:
    case MediaVideoCapture:
    case MediaAudioVideoCapture:
    case DesktopVideoCapture:
    case DesktopAudioVideoCapture:
      grant = is_own_origin(origin);
      break;
    default:
      grant = false;
  }
  setFeaturePermission(origin, feature, grant ? PermissionGrantedByUser : PermissionDeniedByUser);
}

}  // namespace hushlane::shell
