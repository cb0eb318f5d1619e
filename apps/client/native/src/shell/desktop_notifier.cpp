/*
 * Tries the session bus notification service first, then falls back to a tray icon made on first
 * use; show() succeeds as soon as either path takes the message.
 */
#include "shell/desktop_notifier.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace hushlane::shell {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kTimeoutMs = 5000;

}  // namespace

DesktopNotifier::DesktopNotifier(QString app_name, QObject* parent)
    : QObject(parent), app_name_(std::move(app_name)) {}

Status DesktopNotifier::show(const QString& title, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && bus.interface() != nullptr &&
      bus.interface()->isServiceRegistered(kService).value()) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
    // Notify's arguments in order: app name, replaces-id 0 (a new notification), no icon, summary,
    // body, no actions, no hints, and the timeout in milliseconds.
    call << app_name_ << 0u << QString() << title << body << QStringList() << QVariantMap()
         << kTimeoutMs;
    // Asynchronous: the notification service's answer is not waited for.
    if (bus.send(call)) return {};
  }
  if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
    if (tray_ == nullptr) {
      tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
      tray_->setToolTip(app_name_);
    }
    tray_->show();
    tray_->showMessage(title, body, QSystemTrayIcon::Information, kTimeoutMs);
    return {};
  }
  return fail("notification failed: no desktop notification service");
}

}  // namespace hushlane::shell
