// The action's panel drawn on a terminal: one status line at the bottom of
// standard error with the "File n of N" text, the path being converted and a
// progress bar, kept below the log lines that scroll past above it.
#pragma once

#include <mutex>
#include <string>

#include "platform/Host.h"
#include "platform/Log.h"

namespace seq2mov_cli {

class TerminalPanel {
 public:
  // Watches the action's options dictionary and the two text fields of its
  // panel and takes over the log while it lives. fd is the terminal.
  TerminalPanel(host::AMBundleAction& action, int fd);
  ~TerminalPanel();
  TerminalPanel(const TerminalPanel&) = delete;
  TerminalPanel& operator=(const TerminalPanel&) = delete;

  // Writes a line above the status line.
  void printLine(const std::string& line);

 private:
  void redrawLocked();
  void clearLocked();
  void write(const std::string& bytes) const;

  host::AMBundleAction& m_action;
  int m_fd;
  host::OptionsDictionary::ObserverToken m_token = 0;
  host::TextField* m_countField = nullptr;
  host::TextField* m_nameField = nullptr;
  LogSink m_previousSink;

  std::mutex m_mutex;
  std::string m_count;
  std::string m_name;
  double m_progress = 0.0;
  bool m_visible = false;
  std::string m_lastDrawn;
};

}  // namespace seq2mov_cli
