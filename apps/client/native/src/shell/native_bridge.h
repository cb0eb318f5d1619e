#pragma once
// The page's bridge object, registered on the QWebChannel as "hushlane": invoke() takes
// a request envelope {id, cmd, args}; the answer comes back as the reply signal with
// {id, ok, result|error}. Commands run on the executor's command thread and their
// replies are delivered on the GUI thread; plug-in calls are answered by the shell.
// The executor must be stopped before this object is destroyed.

#include <QObject>
#include <QString>

#include "base/json.h"
#include "bridge/command_executor.h"
#include "shell/plugin_host.h"

namespace hushlane::shell {

class NativeBridge : public QObject {
  Q_OBJECT
 public:
  NativeBridge(bridge::CommandExecutor& executor, PluginHost& plugins, QObject* parent = nullptr);

 public slots:
  void invoke(const QString& requestJson);

 signals:
  void reply(const QString& replyJson);

 private:
  void deliver(const Json& reply);

  bridge::CommandExecutor& executor_;
  PluginHost& plugins_;
};

}  // namespace hushlane::shell
