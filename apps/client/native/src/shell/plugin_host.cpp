/*
 * Answers shell plug-in calls by their plugin|op key. Notification and process calls answer at
 * once, dialog|open answers when the file dialog finishes, and updater calls go to an owned
 * Updater whose worker results are posted back to this object's thread. Arguments are decoded with
 * the bridge's ArgDecoder, so a wrong type fails the same way a bridge command does. Process calls
 * end the event loop only after replying; restart also sets the ProcessRequests flag that this
 * object shares with its owner.
 */
#include "shell/plugin_host.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QFileDialog>
#include <QTimer>
#include <optional>

#include "bridge/arg_decoder.h"
#include "bridge/command_registry.h"
#include "page/plugin_call.h"

namespace hushlane::shell {

namespace {

// An optional argument: absent or null gives nullopt; a wrong type fails naming the
// call and the key, as the command registry does.
template <typename T>
Result<std::optional<T>> optional_arg(const std::string& cmd, const Json& args, const char* key) {
  // Args that are not an object (null, an array) count as having no keys, so optional keys take
  // their defaults and required ones fail as missing.
  if (!args.is_object()) return std::optional<T>();
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) return std::optional<T>();
  auto decoded = bridge::ArgDecoder<T>::decode(*found);
  if (!decoded) return fail(bridge::argument_error(cmd, key, decoded.error()));
  return std::optional<T>(std::move(decoded).value());
}

template <typename T>
Result<T> required_arg(const std::string& cmd, const Json& args, const char* key) {
  auto value = optional_arg<T>(cmd, args, key);
  if (!value) return value.failure();
  // A key that is present but null counts as missing here, because optional_arg turns null into
  // nullopt.
  if (!*value) return fail(bridge::argument_error(cmd, key, "missing required key"));
  return std::move(**value);
}

}  // namespace

PluginHost::PluginHost(DesktopNotifier& notifier, ProcessRequests& requests,
                       updater::UpdateSettings update_settings, QObject* parent)
    : QObject(parent),
      notifier_(notifier),
      requests_(requests),
      updater_(std::make_unique<updater::Updater>(std::move(update_settings))) {}

// The updater's worker ends here, while this object can still take its queued answers.
PluginHost::~PluginHost() { updater_.reset(); }

void PluginHost::call(const std::string& cmd, const Json& args, Reply reply) {
  // A cmd that does not parse gives an empty PluginCall, so key is "|" and the call ends at the
  // unknown-call failure below.
  const auto call = page::parse_plugin_call(cmd).value_or(page::PluginCall{});
  const auto key = call.plugin + "|" + call.op;

  if (key == "notification|is_permission_granted") return reply(Json(true));
  if (key == "notification|request_permission") return reply(Json("granted"));
  if (key == "notification|notify") {
    auto title = required_arg<std::string>(cmd, args, "title");
    if (!title) return reply(title.failure());
    auto body = optional_arg<std::string>(cmd, args, "body");
    if (!body) return reply(body.failure());
    auto shown =
        notifier_.show(QString::fromStdString(*title), QString::fromStdString(body->value_or("")));
    if (!shown) return reply(shown.failure());
    return reply(Json(nullptr));
  }
  if (key == "dialog|open") return open_dialog(cmd, args, std::move(reply));
  if (key == "process|exit") {
    // For example, {"code": 3} ends the loop with 3 and an absent or null code with 0; a code that
    // is not an int fails before anything else happens.
    auto code = optional_arg<int>(cmd, args, "code");
    if (!code) return reply(code.failure());
    reply(Json(nullptr));
    // After the reply has gone out: end the event loop; main then shuts the core down.
    QTimer::singleShot(0, qApp, [c = code->value_or(0)] { QCoreApplication::exit(c); });
    return;
  }
  if (key == "process|restart") {
    // The flag is set before the loop is asked to end, so it is already in place when the event
    // loop returns.
    requests_.restart = true;
    reply(Json(nullptr));
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    return;
  }
  if (call.plugin == "updater") {
    // this is the context for invokeMethod: if this object is gone before the queued call runs,
    // the reply is dropped instead of running.
    updater_->call(cmd, call.op, args, [this, reply = std::move(reply)](Result<Json> result) {
      // On the updater's worker: answer from the GUI thread.
      QMetaObject::invokeMethod(
          this, [reply, result = std::move(result)] { reply(result); }, Qt::QueuedConnection);
    });
    return;
  }
  reply(fail("unknown plug-in call: " + cmd));
}

void PluginHost::open_dialog(const std::string& cmd, const Json& args, Reply reply) {
  // All three are decoded before any is checked, so failures are reported in the order directory,
  // multiple, title.
  auto directory = optional_arg<bool>(cmd, args, "directory");
  auto multiple = optional_arg<bool>(cmd, args, "multiple");
  auto title = optional_arg<std::string>(cmd, args, "title");
  if (!directory) return reply(directory.failure());
  if (!multiple) return reply(multiple.failure());
  if (!title) return reply(title.failure());
  const bool want_dirs = directory->value_or(false);
  const bool want_many = multiple->value_or(false);

  // The dialog's parent is the window if it still exists, since the QPointer reads null once it is
  // gone; the dialog is set to delete itself when closed.
  auto* dialog = new QFileDialog(window_.data());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(title->has_value() ? QString::fromStdString(**title)
                                            : QString(want_dirs ? "Choose folder" : "Choose file"));
  if (want_dirs) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    if (want_many) {
      // Platform folder choosers take one folder; Qt's own dialog can take several.
      dialog->setOption(QFileDialog::DontUseNativeDialog, true);
      // The selection mode is widened on the item views of Qt's own dialog, which is switched on
      // just above.
      for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
      }
    }
  } else {
    dialog->setFileMode(want_many ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  QObject::connect(dialog, &QFileDialog::finished, this,
                   [dialog, want_many, reply = std::move(reply)](int result) {
                     // The selection is read inside the finished handler, while the dialog still
                     // exists.
                     const QStringList chosen = dialog->selectedFiles();
                     // Cancelling, or accepting with nothing chosen, answers null rather than an
                     // empty list.
                     if (result != QDialog::Accepted || chosen.isEmpty()) {
                       return reply(Json(nullptr));
                     }
                     // A single choice answers a string; a multiple choice answers an array, even
                     // when only one path was picked.
                     if (!want_many) return reply(Json(chosen.first().toStdString()));
                     Json paths = Json::array();
                     for (const QString& path : chosen) paths.push_back(path.toStdString());
                     reply(paths);
                   });
  // open() shows the dialog window-modal and returns at once; the reply comes later from the
  // finished handler.
  dialog->open();
}

}  // namespace hushlane::shell
