/*
 * Checks permission_for, which answers a web engine permission request from the app's own origin,
 * the requesting URL and the feature. The own origin is granted each feature in kGranted, every
 * other origin tried is denied, and mouse lock is denied even to the own origin.
 */
#include "shell/page_permissions.h"

#include <gtest/gtest.h>

#include <string>

namespace hushlane::shell {
namespace {

using Page = QWebEnginePage;

// The origin that requesters are compared against; the cases expect a match on scheme, host and
// port, so a path, a trailing slash or an upper-case host still matches and a port does not.
const QUrl kOwnOrigin("hushlane://app");

constexpr Page::Feature kGranted[] = {
    Page::Notifications,
    Page::Geolocation,
    Page::MediaAudioCapture,
    Page::MediaVideoCapture,
    Page::MediaAudioVideoCapture,
    Page::DesktopVideoCapture,
    Page::DesktopAudioVideoCapture,
};

TEST(PagePermissions, TheOwnOriginGetsNotificationsLocationAndEveryCapture) {
  for (const char* requester : {"hushlane://app", "hushlane://app/", "hushlane://APP/index.html"}) {
    for (const auto feature : kGranted) {
      EXPECT_EQ(permission_for(kOwnOrigin, QUrl(requester), feature), Page::PermissionGrantedByUser)
          << requester << " feature " << feature;
    }
  }
}

TEST(PagePermissions, EveryOtherOriginIsRefusedEverything) {
  // Another host of the same scheme (the saved files), another scheme with the same host, a port,
  // web and local origins, and no origin at all.
  for (const char* requester :
       {"hushlane://files", "hushlane://app.evil", "https://app", "http://app", "hushlane://app:1",
        "https://example.com", "http://127.0.0.1:1338", "file:///", "data:text/html,x", ""}) {
    for (const auto feature : kGranted) {
      EXPECT_EQ(permission_for(kOwnOrigin, QUrl(requester), feature), Page::PermissionDeniedByUser)
          << requester << " feature " << feature;
    }
  }
}

// Mouse lock is not in kGranted, so it is denied even when the requester is the own origin.
TEST(PagePermissions, MouseLockIsRefusedToTheOwnOriginToo) {
  EXPECT_EQ(permission_for(kOwnOrigin, kOwnOrigin, Page::MouseLock), Page::PermissionDeniedByUser);
}

}  // namespace
}  // namespace hushlane::shell
