#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace {

std::mutex gSinkMutex;
LogSink gSink;
thread_local LogRoutePtr tRoute;

std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) return format;
  std::string out(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
#pragma GCC diagnostic pop
  out.resize(static_cast<size_t>(needed));
  return out;
}

void emit(std::string line) {
  // A message is one line: its own trailing line feed ends it.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Bytes taken from files (magic numbers, names) must not reach a terminal
  // as control sequences, nor split one message into several lines: not on
  // standard error, and not through a sink (a status panel draws the lines
  // it is given straight onto the terminal).
  for (char& c : line) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) c = '?';
  }
  if (tRoute) {
    tRoute->write(line);
    return;
  }
  std::lock_guard lock(gSinkMutex);
  if (gSink) {
    gSink(line);
    return;
  }
  line += '\n';
  // One write per line keeps lines whole when several threads log.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace

void SysLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = vformat(format, args);
  va_end(args);
  emit(std::move(line));
}

std::string FormatLogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  return s;
}

LogSink SetLogSink(LogSink sink) {
  std::lock_guard lock(gSinkMutex);
  LogSink previous = std::move(gSink);
  gSink = std::move(sink);
  return previous;
}

void LogRoute::write(const std::string& line) const {
  std::lock_guard lock(m_mutex);
  if (m_sink) m_sink(line);
}

ThreadLogRoute::ThreadLogRoute(LogRoutePtr route) : m_previous(std::move(tRoute)) { tRoute = std::move(route); }

ThreadLogRoute::~ThreadLogRoute() { tRoute = std::move(m_previous); }

LogRoutePtr ThreadLogRoute::current() { return tRoute; }

LogCapture::LogCapture() {
  m_previous = SetLogSink([this](const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
  });
}

LogCapture::~LogCapture() { SetLogSink(std::move(m_previous)); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

bool LogCapture::contains(const std::string& fragment) const {
  std::lock_guard lock(m_mutex);
  for (const auto& l : m_lines) {
    if (l.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::clear() {
  std::lock_guard lock(m_mutex);
  m_lines.clear();
}
