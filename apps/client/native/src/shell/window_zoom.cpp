/*
 * Keeps one window's zoom factor. The constructor reads the stored factor from a file, applies it
 * and reapplies it after every load, and installs four shortcuts. Each shortcut runs step, which
 * moves along the ladder, applies the new factor and rewrites the file. next_zoom and parse_zoom
 * do the arithmetic and keep the factor within the ladder's range.
 */
#include "shell/window_zoom.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWebEngineView>
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

namespace hushlane::shell {

namespace {

constexpr std::array<double, 13> kLadder = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                            1.25, 1.5,  1.75, 2.0, 2.5, 3.0};

}  // namespace

double next_zoom(double current, int direction) {
  if (direction == 0) return kDefaultZoom;
  if (direction > 0) {
    for (double rung : kLadder) {
      // The 1e-6 margin stops a factor equal to a rung, after a round trip through the file, from
      // counting as below that rung. For example, 1.1 steps up to 1.25; 1.2, which is off the
      // ladder, steps up to 1.25 and down to 1.1; 3.0 stays at 3.0.
      if (rung > current + 1e-6) return rung;
    }
    return kLadder.back();
  }
  for (auto it = kLadder.rbegin(); it != kLadder.rend(); ++it) {
    if (*it < current - 1e-6) return *it;
  }
  return kLadder.front();
}

double parse_zoom(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  // Only whitespace, such as the newline that step writes, may follow the number; "1.5x", leading
  // spaces or an empty file all give 1.0.
  const bool whole = std::all_of(last, end, [](char c) { return std::isspace(c) != 0; });
  if (error != std::errc() || !whole || !std::isfinite(value) || value < kLadder.front() ||
      value > kLadder.back()) {
    return kDefaultZoom;
  }
  return value;
}

WindowZoom::WindowZoom(QWebEngineView& view, std::filesystem::path file)
    : view_(view), file_(std::move(file)) {
  std::ifstream in(file_);
  std::stringstream text;
  text << in.rdbuf();
  factor_ = parse_zoom(text.str());
  view_.setZoomFactor(factor_);
  // The connection is kept so the destructor can cut it; the lambda captures this and would
  // otherwise outlive the object.
  reload_ = QObject::connect(&view_, &QWebEngineView::loadFinished,
                             [this](bool) { view_.setZoomFactor(factor_); });

  const std::array<std::pair<QKeySequence, int>, 4> keys = {{
      {QKeySequence::ZoomIn, 1},
      {QKeySequence(Qt::CTRL | Qt::Key_Equal), 1},
      {QKeySequence::ZoomOut, -1},
      {QKeySequence(Qt::CTRL | Qt::Key_0), 0},
  }};
  for (const auto& [sequence, direction] : keys) {
    auto* shortcut = new QShortcut(sequence, &view_);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated,
                     [this, direction = direction] { step(direction); });
    shortcuts_.push_back(shortcut);
  }
}

WindowZoom::~WindowZoom() {
  QObject::disconnect(reload_);
  for (QShortcut* shortcut : shortcuts_) delete shortcut;
}

void WindowZoom::step(int direction) {
  factor_ = next_zoom(factor_, direction);
  view_.setZoomFactor(factor_);
  // Remembering the size is a convenience: a file that cannot be written leaves the zoom
  // working for this run.
  std::ofstream out(file_, std::ios::trunc);
  out << factor_ << '\n';
}

}  // namespace hushlane::shell
