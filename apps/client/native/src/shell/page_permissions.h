#pragma once
// What the window's page may use of the platform: notifications, location and media capture
// (microphone, camera, screen) for the page's own origin; every other origin, a frame of
// another origin inside the page included, is refused everything.

#include <QUrl>
#include <QWebEnginePage>

namespace hushlane::shell {

// Whether `url` is of the origin `origin`: the same scheme, host and port.
bool same_origin(const QUrl& url, const QUrl& origin);

// The answer to `requester` asking for `feature` in the page whose own origin is `own_origin`.
QWebEnginePage::PermissionPolicy permission_for(const QUrl& own_origin, const QUrl& requester,
                                                QWebEnginePage::Feature feature);

}  // namespace hushlane::shell
