// The desktop's dialogs plug-in under Xvfb: `plugin:dialog|open` through the real PluginHost
// opens Qt's file dialog; the test fills it in and presses its buttons as a person would, and
// checks what the call answers (the chosen path or paths, or null when cancelled).
//
// Run by ctest under xvfb-run (test DesktopDialog); it needs a display.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../test_support.h"
#include "shell/desktop_notifier.h"
#include "shell/plugin_host.h"

namespace hushlane::shell {
namespace {

namespace fs = std::filesystem;

class DialogPlugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Qt's own dialog, whatever desktop theme the machine would pick.
    qputenv("QT_QPA_PLATFORMTHEME", "");
    static int argc = 1;
    static char name[] = "dialog_plugin_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  DialogPlugin() : notifier_("hushlane"), host_(notifier_, requests_, updater::UpdateSettings{}) {
    std::ofstream(dir_ / "picked.txt") << "picked";
    std::ofstream(dir_ / "other file.txt") << "other";
  }

  // Calls the plug-in; answers the dialog that opened.
  QFileDialog* open(const Json& args) {
    answer_.reset();
    host_.call("plugin:dialog|open", args, [this](Result<Json> r) { answer_ = std::move(r); });
    QFileDialog* dialog = nullptr;
    wait_until([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
      }
      return dialog != nullptr;
    });
    return dialog;
  }

  // Types `text` into the dialog's name field and presses its accept button, or cancels.
  static void type_and_accept(QFileDialog* dialog, const QString& text) {
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(text);
    button(dialog, QDialogButtonBox::Open)->click();
  }
  static QPushButton* button(QFileDialog* dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
    return box ? box->button(which) : nullptr;
  }

  // The plug-in's answer, once it has come.
  Result<Json> answer() {
    wait_until([&] { return answer_.has_value(); });
    if (!answer_) return fail("no answer within the time limit");
    return *answer_;
  }

  template <typename Done>
  static void wait_until(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
  }

  static QApplication* app_;
  hushlane::testing::TempDir dir_;
  DesktopNotifier notifier_;
  ProcessRequests requests_;
  PluginHost host_;
  std::optional<Result<Json>> answer_;
};

QApplication* DialogPlugin::app_ = nullptr;

TEST_F(DialogPlugin, PicksOneFileAndAnswersItsPath) {
  QFileDialog* dialog = open(Json::object());
  ASSERT_NE(dialog, nullptr) << "no file dialog opened";
  EXPECT_EQ(dialog->windowTitle(), "Choose file");
  type_and_accept(dialog, QString::fromStdString((dir_ / "picked.txt").string()));
  auto picked = answer();
  ASSERT_TRUE(picked.ok()) << picked.error();
  EXPECT_EQ(*picked, Json((dir_ / "picked.txt").string()));
}

TEST_F(DialogPlugin, PicksSeveralFilesAsAnArray) {
  QFileDialog* dialog = open({{"multiple", true}, {"title", "Attach files"}});
  ASSERT_NE(dialog, nullptr) << "no file dialog opened";
  EXPECT_EQ(dialog->windowTitle(), "Attach files");
  dialog->setDirectory(QString::fromStdString(dir_.path().string()));
  type_and_accept(dialog, R"("picked.txt" "other file.txt")");
  auto picked = answer();
  ASSERT_TRUE(picked.ok()) << picked.error();
  ASSERT_TRUE(picked->is_array()) << picked->dump();
  std::vector<std::string> paths = picked->get<std::vector<std::string>>();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{(dir_ / "other file.txt").string(),
                                             (dir_ / "picked.txt").string()}));
}

TEST_F(DialogPlugin, CancelAnswersNull) {
  for (const Json& args : {Json::object(), Json{{"multiple", true}}, Json{{"directory", true}}}) {
    QFileDialog* dialog = open(args);
    ASSERT_NE(dialog, nullptr) << args.dump();
    button(dialog, QDialogButtonBox::Cancel)->click();
    auto picked = answer();
    ASSERT_TRUE(picked.ok()) << picked.error();
    EXPECT_EQ(*picked, Json(nullptr)) << args.dump();
  }
}

TEST_F(DialogPlugin, AWrongArgumentFailsWithoutADialog) {
  host_.call("plugin:dialog|open", {{"multiple", "yes"}},
             [this](Result<Json> r) { answer_ = std::move(r); });
  ASSERT_TRUE(answer_.has_value());
  ASSERT_FALSE(answer_->ok());
  EXPECT_NE(answer_->error().find("multiple"), std::string::npos) << answer_->error();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* d = qobject_cast<QFileDialog*>(w);
    EXPECT_FALSE(d && d->isVisible());
  }
}

}  // namespace
}  // namespace hushlane::shell
