/*
 * Keeps one status line at the bottom of a terminal's output and redraws it in place. Public
 * methods take the mutex, then use the Locked helpers, which expect it to be held. Other output
 * must go through printLine or withStatusLineCleared, which clear the line, write, and draw it
 * again, so the two never mix on one row.
 */
#include "TerminalPanel.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Commands.h"

namespace seq2mov_cli {

namespace {

size_t terminalWidth(int fd) {
  winsize ws{};
  // A failed call or a width of 10 or less counts as unknown. This also keeps the subtraction in
  // redrawLocked from going below zero.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 10) return ws.ws_col;
  return 80;
}

// Keeps the end of a path, which names the frame, when it doesn't fit.
std::string fitPath(const std::string& path, size_t width) {
  if (path.size() <= width) return path;
  if (width <= 3) return path.substr(path.size() - width);
  // In a width of 12, "/shots/a/0001.dpx" becomes ".../0001.dpx".
  return "..." + path.substr(path.size() - (width - 3));
}

}  // namespace

bool TerminalCanRedraw(int fd) {
  if (::isatty(fd) == 0) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

TerminalPanel::TerminalPanel(int fd) : m_fd(fd) {}

TerminalPanel::~TerminalPanel() {
  std::lock_guard lock(m_mutex);
  clearLocked();
}

void TerminalPanel::showStatus(const std::string& count, const std::string& name, std::optional<double> percent,
                               std::optional<std::string> frames) {
  std::lock_guard lock(m_mutex);
  m_count = count;
  m_name = name;
  // A percent or frames text that isn't given leaves the earlier one on show.
  if (percent) m_progress = *percent;
  if (frames) m_frames = std::move(*frames);
  m_visible = true;
  redrawLocked();
}

void TerminalPanel::printLine(const std::string& line) {
  std::lock_guard lock(m_mutex);
  clearLocked();
  write(line + "\n");
  redrawLocked();
}

void TerminalPanel::withStatusLineCleared(const std::function<void()>& output) {
  std::lock_guard lock(m_mutex);
  clearLocked();
  output();
  redrawLocked();
}

void TerminalPanel::write(const std::string& bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void TerminalPanel::clearLocked() {
  if (m_lastDrawn.empty()) return;
  write("\r\033[K");
  // Emptied so that the next redraw doesn't take the same text for already drawn and skip it.
  m_lastDrawn.clear();
}

void TerminalPanel::redrawLocked() {
  if (m_count.empty() && m_name.empty() && !m_visible) {
    clearLocked();
    return;
  }
  // One column is left free, since a line that fills the row may wrap, and the carriage return
  // clears only one row.
  const size_t width = terminalWidth(m_fd) - 1;
  std::string bar;
  if (m_visible) {
    const double pct = std::isfinite(m_progress) ? std::clamp(m_progress, 0.0, 100.0) : 0.0;
    constexpr size_t kBarWidth = 20;
    // Rounded to the nearest cell: 37.5% fills 8 of 20. The clamp above keeps filled at 20 or
    // less, so the count of dots can't wrap round.
    const auto filled = static_cast<size_t>(pct / 100.0 * kBarWidth + 0.5);
    char percent[16];
    std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(pct));
    bar = " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]" + percent;
    if (!m_frames.empty()) bar += "  " + m_frames;
  }
  std::string text = m_count;
  const size_t used = text.size() + bar.size() + 2;
  // The 2 in used is the gap before the name; the test keeps width - used above zero.
  if (!m_name.empty() && used < width) text += (text.empty() ? "" : "  ") + fitPath(m_name, width - used);
  text += bar;
  if (text.size() > width) text.resize(width);
  // The path is a file's name, which may hold any byte but '/' and NUL:
  // drawn as it is, an escape in it would move the cursor or clear the
  // screen.
  text = printable(std::move(text));
  if (text == m_lastDrawn) return;
  write("\r\033[K" + text);
  m_lastDrawn = text;
}

}  // namespace seq2mov_cli
