/*
 * Takes request text from the page's channel and answers each request by emitting reply with the
 * reply text. Malformed requests and refused submissions get an error reply at once, plug-in calls
 * go to the plug-in host, and other commands go to the executor.
 */
#include "shell/native_bridge.h"

#include <QMetaObject>

#include "bridge/request.h"
#include "page/plugin_call.h"
#include "page/reply_text.h"

namespace hushlane::shell {

NativeBridge::NativeBridge(bridge::CommandExecutor& executor, PluginHost& plugins, QObject* parent)
    : QObject(parent), executor_(executor), plugins_(plugins) {}

void NativeBridge::deliver(const Json& reply) {
  emit this->reply(QString::fromStdString(page::reply_text(reply)));
}

void NativeBridge::invoke(const QString& requestJson) {
  const std::string text = requestJson.toStdString();
  auto request = bridge::parse_request_text(text);
  // The id is taken from the raw text, so the page can match even an unparsable request's error.
  if (!request) return deliver(bridge::make_reply(bridge::request_id_of(text), request.failure()));

  const Json id = request->id;
  if (page::parse_plugin_call(request->cmd)) {
    plugins_.call(request->cmd, request->args,
                  [this, id](Result<Json> outcome) { deliver(bridge::make_reply(id, outcome)); });
    return;
  }
  auto queued = executor_.submit(std::move(request).value(), [this](Json reply) {
    // On the command thread: hand the reply to the GUI thread.
    QMetaObject::invokeMethod(
        this, [this, reply = std::move(reply)] { deliver(reply); }, Qt::QueuedConnection);
  });
  if (!queued) deliver(bridge::make_reply(id, queued.failure()));
}

}  // namespace hushlane::shell
