#pragma once
// Shows a notification on the desktop: through the freedesktop notification service on
// the session bus when one runs, else as a system tray message when the desktop has a
// tray. Without either the call fails, so the page learns that nothing was shown.

#include <QObject>
#include <QString>

#include "base/result.h"

class QSystemTrayIcon;

namespace hushlane::shell {

class DesktopNotifier : public QObject {
  Q_OBJECT
 public:
  explicit DesktopNotifier(QString app_name, QObject* parent = nullptr);

  Status show(const QString& title, const QString& body);

 private:
  QString app_name_;
  QSystemTrayIcon* tray_ = nullptr;  // created on first use
};

}  // namespace hushlane::shell
