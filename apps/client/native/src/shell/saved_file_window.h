#pragma once
// A window of its own for a file saved during this run: what the page gets when it opens a
// hushlane://files URL in a new window (window.open). The window has no bridge and shows
// only that URL; a new window asked for anything else is never shown and goes away.

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace hushlane::shell {

class SavedFilePage : public QWebEnginePage {
  Q_OBJECT
 public:
  // Makes a hidden window (a view holding a new page of `profile`) owned by `owner`, so it
  // goes with the owner and never keeps the program running; answers the page, which the
  // view owns. The view shows itself when the page is sent to a saved file's URL.
  static SavedFilePage* open_window(QWebEngineProfile* profile, QWidget* owner);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

 private:
  SavedFilePage(QWebEngineProfile* profile, QWebEngineView* view);

  QPointer<QWebEngineView> view_;
  bool shown_ = false;
};

}  // namespace hushlane::shell
