// The platform's assertion handler: a failed check inside an operation is
// reported to the current handler, which by default logs it and raises, so
// the operation does not go on.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/Log.h"

// What the default handler raises.
class AssertionFailure : public std::logic_error {
 public:
  AssertionFailure(std::string method, std::string file, int line, const std::string& description)
      : std::logic_error(description), m_method(std::move(method)), m_file(std::move(file)), m_line(line) {}
  const std::string& method() const { return m_method; }
  const std::string& file() const { return m_file; }
  int line() const { return m_line; }

 private:
  std::string m_method;
  std::string m_file;
  int m_line;
};

class AssertionHandler {
 public:
  virtual ~AssertionHandler() = default;

  // The handler of the calling thread.
  static AssertionHandler* currentHandler() {
    AssertionHandler* h = slot();
    return h != nullptr ? h : &defaultHandler();
  }
  // Installs a handler for the calling thread (null: the default again) and
  // answers the previous one.
  static AssertionHandler* setCurrentHandler(AssertionHandler* handler) {
    AssertionHandler* previous = slot();
    slot() = handler;
    return previous;
  }

  // Reports a failed check in method of object, at file:line.
  virtual void handleFailureInMethod(const std::string& method, const void* object, const std::string& file, int line,
                                     const std::string& description) {
    SysLog("*** Assertion failure in %s (object %p), %s:%d: %s\n", method.c_str(), object, file.c_str(), line,
           description.c_str());
    throw AssertionFailure(method, file, line, description);
  }

 private:
  static AssertionHandler*& slot() {
    static thread_local AssertionHandler* current = nullptr;
    return current;
  }
  static AssertionHandler& defaultHandler() {
    static AssertionHandler handler;
    return handler;
  }
};
