#pragma once
// The window's page. It holds the native bridge, so it stays on its own origin: a
// navigation anywhere else is refused (a followed link to a web address opens in the
// desktop's browser instead) and no new windows open but a saved file's own window
// (saved_file_window.h). What it may use of the platform is page_permissions.h's rule.

#include <QUrl>
#include <QWebEnginePage>

namespace hushlane::shell {

class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  AppPage(QWebEngineProfile* profile, QUrl origin, QObject* parent = nullptr);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  void on_permission_requested(const QUrl& origin, Feature feature);

  QUrl origin_;
};

}  // namespace hushlane::shell
