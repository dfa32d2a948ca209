// A conversion's progress drawn on a terminal: one status line at the
// bottom of standard error with the "File n of N" text, the path being
// converted, a progress bar and the frames done, frames per second and time
// left, kept below the log lines that scroll past above it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace seq2mov_cli {

// Whether fd is a terminal that can redraw a line: not a file or pipe, and
// not one whose TERM says it has no cursor control (unset, empty, "dumb").
bool TerminalCanRedraw(int fd);

class TerminalPanel {
 public:
  // fd is the terminal. Nothing is drawn until the first showStatus.
  explicit TerminalPanel(int fd);
  ~TerminalPanel();
  TerminalPanel(const TerminalPanel&) = delete;
  TerminalPanel& operator=(const TerminalPanel&) = delete;

  // Writes a line above the status line.
  void printLine(const std::string& line);
  // The count ("File 2 of 5"), the path or names being converted, the
  // bar's percent and the frame count, rate and time left shown after it
  // (none: as they were), drawn at once.
  void showStatus(const std::string& count, const std::string& name, std::optional<double> percent,
                  std::optional<std::string> frames);
  // Runs output, which writes to another stream on the same terminal
  // (standard output), with the status line out of its way.
  void withStatusLineCleared(const std::function<void()>& output);

 private:
  void redrawLocked();
  void clearLocked();
  void write(const std::string& bytes) const;

  int m_fd;

  std::mutex m_mutex;
  std::string m_count;
  std::string m_name;
  std::string m_frames;
  double m_progress = 0.0;
  bool m_visible = false;
  std::string m_lastDrawn;
};

}  // namespace seq2mov_cli
