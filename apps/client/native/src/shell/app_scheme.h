#pragma once
// The page's own origin, hushlane://app/: the built assets served from the web root
// (index.html for client routes) and /runtime-config.json. The same scheme's origin
// hushlane://files/ serves the files saved during this run (saved_file_url.h). The scheme handler
// cannot set response headers, so every HTML document gets the content policy as a <meta
// http-equiv="Content-Security-Policy"> element at the top of its <head>.

#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <filesystem>
#include <string>

#include "files/saved_files.h"

namespace hushlane::shell {

inline constexpr const char* kAppScheme = "hushlane";
inline constexpr const char* kAppHost = "app";

// Registers the scheme (secure, CORS-enabled, host syntax) with the web engine. Must
// run before the QApplication is created.
void register_app_scheme();

// hushlane://app{path}
QUrl app_url(const QString& path = "/");

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AppSchemeHandler(std::filesystem::path web_root, std::string policy, QByteArray runtime_config,
                   const files::SavedFiles& saved_files, QObject* parent = nullptr);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  void reply_saved_file(QWebEngineUrlRequestJob* job);

  std::filesystem::path web_root_;
  std::string policy_;
  QByteArray runtime_config_;
  const files::SavedFiles& saved_files_;
};

}  // namespace hushlane::shell
