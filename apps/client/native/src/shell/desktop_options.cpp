/*
 * Starts from the installed layout's web root, then lets --data-dir and --web-root override the
 * defaults; each of these needs a following value, and other arguments are skipped.
 */
#include "shell/desktop_options.h"

#include <QtGlobal>

#include "app/install_layout.h"

namespace hushlane::shell {

Result<DesktopOptions> parse_desktop_options(const QStringList& arguments) {
  DesktopOptions options;
  const auto layout = app::running_layout();
  if (!layout) return layout.failure();
  options.web_root = layout->web_root;
  // The loop starts past the program name; a repeated option keeps its last value.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == "--data-dir" || arg == "--web-root") {
      if (i + 1 >= arguments.size()) return fail(arg.toStdString() + " needs a folder");
      const std::string value = arguments[++i].toStdString();
      if (arg == "--data-dir") {
        options.data_dir = value;
      } else {
        options.web_root = std::filesystem::path(value);
      }
    }
  }
  // Only the exact value "1" asks for the development server.
  if (qEnvironmentVariable("HUSHLANE_DEV_SERVER") == "1") {
#ifdef HUSHLANE_DESKTOP_DEV_SERVER
    options.dev_server = true;
#else
    return fail("HUSHLANE_DEV_SERVER=1 needs a development build");
#endif
  }
  return options;
}

}  // namespace hushlane::shell
