/*
 * Makes a separate, hidden view for a page opened with window.open, and lets
 * acceptNavigationRequest decide what happens to it. The first main-frame navigation to a
 * saved-file URL shows the view, any other navigation before that deletes it, and once the view is
 * shown every further navigation is refused.
 */
#include "shell/saved_file_window.h"

#include "shell/app_scheme.h"
#include "shell/saved_file_url.h"

namespace hushlane::shell {

SavedFilePage* SavedFilePage::open_window(QWebEngineProfile* profile, QWidget* owner) {
  auto* view = new QWebEngineView(owner);
  view->setWindowFlag(Qt::Window);
  view->setAttribute(Qt::WA_DeleteOnClose);
  view->setAttribute(Qt::WA_QuitOnClose, false);
  auto* page = new SavedFilePage(profile, view);
  view->setPage(page);
  return page;
}

SavedFilePage::SavedFilePage(QWebEngineProfile* profile, QWebEngineView* view)
    : QWebEnginePage(profile, view), view_(view) {}

bool SavedFilePage::acceptNavigationRequest(const QUrl& url, NavigationType /*type*/,
                                            bool isMainFrame) {
  const bool saved_file = url.scheme() == kAppScheme && url.host() == kSavedFilesHost;
  if (!shown_ && isMainFrame && saved_file && view_) {
    shown_ = true;
    view_->setWindowTitle(url.fileName());
    view_->resize(800, 600);
    view_->show();
    return true;
  }
  // Anything else: a window that never showed goes away; a shown one stays on its file.
  if (!shown_ && view_) view_->deleteLater();
  return false;
}

}  // namespace hushlane::shell
