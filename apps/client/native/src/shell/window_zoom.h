#pragma once
// The desktop window's own zoom: Ctrl + plus / Ctrl + minus step the page's zoom factor,
// Ctrl+0 resets it, and the factor is remembered in a small file of the window's storage
// directory so the next start opens at the same size.

#include <QMetaObject>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QShortcut;
class QWebEngineView;

namespace hushlane::shell {

inline constexpr double kDefaultZoom = 1.0;

// The next zoom factor one step in `direction` (+1 larger, -1 smaller, 0 back to 1.0), from
// a fixed ladder between 0.5 and 3.0; a factor off the ladder moves to its neighbour.
double next_zoom(double current, int direction);

// The factor stored in `text`, or 1.0 when it is not a number within the ladder's range.
double parse_zoom(const std::string& text);

class WindowZoom {
 public:
  // Reads the stored factor from `file`, applies it to `view` (and again after every page
  // load, which resets it) and installs the shortcuts on the view. Must be destroyed while
  // the view still exists (it removes its shortcuts and connections from it).
  WindowZoom(QWebEngineView& view, std::filesystem::path file);
  ~WindowZoom();
  WindowZoom(const WindowZoom&) = delete;
  WindowZoom& operator=(const WindowZoom&) = delete;

 private:
  void step(int direction);

  QWebEngineView& view_;
  std::filesystem::path file_;
  double factor_ = kDefaultZoom;
  std::vector<QShortcut*> shortcuts_;  // children of the view, removed by the destructor
  QMetaObject::Connection reload_;
};

}  // namespace hushlane::shell
