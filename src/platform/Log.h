// The system log: one line per message. Messages are printf-style.
// Lines go to standard error unless a sink is installed.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>


void SysLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats like SysLog without logging.
std::string FormatLogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

using LogSink = std::function<void(const std::string& line)>;
// Installs a sink for every later line (an empty function restores standard
// error) and answers the previous one.
LogSink SetLogSink(LogSink sink);

// Collects the lines logged while it lives, for tests and for callers that
// show messages their own way. Lines are kept without their line feed.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(const std::string& fragment) const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  LogSink m_previous;
};
