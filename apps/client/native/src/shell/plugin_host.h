#pragma once
// The desktop's answers to shell plug-in calls (`plugin:{name}|{op}` on the bridge), on
// the GUI thread:
//   notification|is_permission_granted -> true, |request_permission -> "granted",
//   notification|notify {title, body?} -> null (fails when nothing could show it);
//   dialog|open {directory?, multiple?, title?} -> path, array of paths, or null when
//   cancelled;
//   process|exit {code?} -> null, then the event loop ends with that code;
//   process|restart -> null, then the program ends and starts again (the installed path);
//   updater|check, updater|download_and_install {version} -> see updater/updater.h; they
//   run on the updater's worker and are answered on the GUI thread.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "shell/desktop_notifier.h"
#include "updater/updater.h"

namespace hushlane::shell {

// What the process should do once its event loop has ended.
struct ProcessRequests {
  bool restart = false;
};

class PluginHost : public QObject {
  Q_OBJECT
 public:
  using Reply = std::function<void(Result<Json>)>;

  PluginHost(DesktopNotifier& notifier, ProcessRequests& requests,
             updater::UpdateSettings update_settings, QObject* parent = nullptr);
  ~PluginHost() override;

  // The window dialogs belong to.
  void set_window(QWidget* window) { window_ = window; }

  // Answers `cmd` (a plug-in call) through `reply`, at once or, for a dialog, when the
  // person has chosen.
  void call(const std::string& cmd, const Json& args, Reply reply);

 private:
  void open_dialog(const std::string& cmd, const Json& args, Reply reply);

  DesktopNotifier& notifier_;
  ProcessRequests& requests_;
  QPointer<QWidget> window_;
  std::unique_ptr<updater::Updater> updater_;
};

}  // namespace hushlane::shell
