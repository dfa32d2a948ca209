// The system log: one line per message. Messages are printf-style.
// Lines go to standard error unless a sink is installed.
#pragma once

#include <functional>
#include <memory>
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

// One caller's log: the lines its work logs, from whichever of the work's
// threads, handed to its sink one at a time.
class LogRoute {
 public:
  explicit LogRoute(LogSink sink) : m_sink(std::move(sink)) {}
  void write(const std::string& line) const;

 private:
  mutable std::mutex m_mutex;
  LogSink m_sink;
};
using LogRoutePtr = std::shared_ptr<const LogRoute>;

// While it lives, lines logged on the calling thread go to the route instead
// of the process-wide sink, so that two callers working at once each get
// their own lines. Nesting restores the previous route. A thread that works
// for a caller takes the route of the thread that started it:
//   LogRoutePtr route = ThreadLogRoute::current();
//   std::thread([route] { ThreadLogRoute use(route); ... });
class ThreadLogRoute {
 public:
  explicit ThreadLogRoute(LogRoutePtr route);
  ~ThreadLogRoute();
  ThreadLogRoute(const ThreadLogRoute&) = delete;
  ThreadLogRoute& operator=(const ThreadLogRoute&) = delete;

  // The calling thread's route; none when its lines go to the process-wide sink.
  static LogRoutePtr current();

 private:
  LogRoutePtr m_previous;
};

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
