#pragma once
// The web engine of Qt 6.4 refuses fetch() for custom schemes ("URL scheme "hushlane" is
// not supported"), while XMLHttpRequest to the same scheme works. This script, run at
// document creation in the page's world, lets fetch() of the page's own hushlane://app
// origin (GET and HEAD, as the page reads /runtime-config.json and its assets) go
// through XMLHttpRequest; every other request goes to the engine's fetch unchanged.

#include <QWebEngineScript>

namespace hushlane::shell {

QWebEngineScript same_origin_fetch_script();

}  // namespace hushlane::shell
