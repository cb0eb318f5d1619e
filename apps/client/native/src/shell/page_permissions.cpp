/*
 * Decides page permission requests by origin: same_origin compares scheme, host and port, and
 * permission_for grants the listed notification, location and capture features only to a requester
 * that passes that comparison, refusing every other feature and requester.
 */
#include "shell/page_permissions.h"

namespace hushlane::shell {

bool same_origin(const QUrl& url, const QUrl& origin) {
  // QUrl::port() gives -1 when a URL names no port, so an explicit default port such as :443 does
  // not match a URL that leaves it out.
  return url.scheme() == origin.scheme() && url.host() == origin.host() &&
         url.port() == origin.port();
}

QWebEnginePage::PermissionPolicy permission_for(const QUrl& own_origin, const QUrl& requester,
                                                QWebEnginePage::Feature feature) {
  switch (feature) {
    case QWebEnginePage::Notifications:
    case QWebEnginePage::Geolocation:
    case QWebEnginePage::MediaAudioCapture:
    case QWebEnginePage::MediaVideoCapture:
    case QWebEnginePage::MediaAudioVideoCapture:
    case QWebEnginePage::DesktopVideoCapture:
    case QWebEnginePage::DesktopAudioVideoCapture:
      return same_origin(requester, own_origin) ? QWebEnginePage::PermissionGrantedByUser
                                                : QWebEnginePage::PermissionDeniedByUser;
    default:
      return QWebEnginePage::PermissionDeniedByUser;
  }
}

}  // namespace hushlane::shell
