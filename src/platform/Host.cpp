/*
 * Keeps an action's options and its panel's text behind mutexes and tells observers of changes. A
 * set stores the value and copies the observer pointers under the lock, then calls the observers
 * after releasing it, so they can call back into the same object. The typed readers take a copy
 * through valueForKey and convert it with no lock held. View has no lock, so controls must not be
 * added while another thread searches it.
 */
#include "platform/Host.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace host {

namespace {

int32_t clampToInt32(double d) {
  // The NaN and range tests come before the cast because converting a double outside the int32_t
  // range is undefined. So -3.7 gives -3, and 3e9 gives 2147483647.
  if (std::isnan(d)) return 0;
  d = std::trunc(d);
  if (d >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (d <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}

// The leading decimal integer of a string, after leading white space; 0 when
// there is none.
int32_t leadingInteger(const std::string& s) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (end == s.c_str()) return 0;
  // On overflow strtoll answers the nearest long long limit, so these tests clamp even a string of
  // thirty digits. "99999999999" gives 2147483647, while "12abc" gives 12.
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Skips white space, one sign and leading zeros, then judges by the next character alone. " -007"
// stops at "7" and is true; "0.5" stops at "." and is false, though doubleValue reads it as 0.5.
bool stringIsTrue(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

OptionsDictionary::OptionsDictionary(const OptionsDictionary& other) {
  std::lock_guard lock(other.m_mutex);
  m_values = other.m_values;
}

OptionsDictionary& OptionsDictionary::operator=(const OptionsDictionary& other) {
  if (this == &other) return *this;
  // Copied through a local so that the two mutexes are never held together: a = b and b = a on two
  // threads could otherwise deadlock.
  std::map<std::string, OptionValue> values;
  {
    std::lock_guard lock(other.m_mutex);
    values = other.m_values;
  }
  std::lock_guard lock(m_mutex);
  m_values = std::move(values);
  return *this;
}

void OptionsDictionary::setValue(const std::string& key, OptionValue value) {
  // Shared pointers keep each function alive through its call, even if it removes itself or
  // another thread removes it meanwhile.
  std::vector<std::shared_ptr<Observer>> observers;
  {
    std::lock_guard lock(m_mutex);
    m_values[key] = value;
    for (const auto& entry : m_observers) observers.push_back(entry.second);
  }
  // Outside the lock: an observer may read the dictionary.
  for (const auto& observer : observers) (*observer)(key, value);
}

std::optional<OptionValue> OptionsDictionary::valueForKey(const std::string& key) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_values.find(key);
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> OptionsDictionary::keys() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> out;
  for (const auto& entry : m_values) out.push_back(entry.first);
  return out;
}

int32_t OptionsDictionary::intValue(const std::string& key) const {
  const auto value = valueForKey(key);
  if (!value) return 0;
  if (const double* d = std::get_if<double>(&*value)) return clampToInt32(*d);
  if (const bool* b = std::get_if<bool>(&*value)) return *b ? 1 : 0;
  return leadingInteger(std::get<std::string>(*value));
}

double OptionsDictionary::doubleValue(const std::string& key) const {
  const auto value = valueForKey(key);
  if (!value) return 0.0;
  if (const double* d = std::get_if<double>(&*value)) return *d;
  if (const bool* b = std::get_if<bool>(&*value)) return *b ? 1.0 : 0.0;
  return std::strtod(std::get<std::string>(*value).c_str(), nullptr);
}

bool OptionsDictionary::boolValue(const std::string& key) const {
  const auto value = valueForKey(key);
  if (!value) return false;
  if (const double* d = std::get_if<double>(&*value)) return *d != 0.0;
  if (const bool* b = std::get_if<bool>(&*value)) return *b;
  return stringIsTrue(std::get<std::string>(*value));
}

std::optional<std::string> OptionsDictionary::stringValue(const std::string& key) const {
  const auto value = valueForKey(key);
  if (!value) return std::nullopt;
  if (const std::string* s = std::get_if<std::string>(&*value)) return *s;
  return std::nullopt;
}

OptionsDictionary::ObserverToken OptionsDictionary::addObserver(Observer observer) {
  std::lock_guard lock(m_mutex);
  // Tokens count up from 1, so setValue, walking the map, calls observers in the order they were
  // added.
  const ObserverToken token = m_nextToken++;
  m_observers[token] = std::make_shared<Observer>(std::move(observer));
  return token;
}

void OptionsDictionary::removeObserver(ObserverToken token) {
  std::lock_guard lock(m_mutex);
  m_observers.erase(token);
}

void TextField::setStringValue(std::string text) {
  std::shared_ptr<Observer> observer;
  {
    std::lock_guard lock(m_mutex);
    m_text = text;
    observer = m_observer;
  }
  if (observer) (*observer)(text);
}

std::string TextField::stringValue() const {
  std::lock_guard lock(m_mutex);
  return m_text;
}

void TextField::setObserver(Observer observer) {
  std::lock_guard lock(m_mutex);
  // An empty function is stored as null, so setStringValue need only test the pointer.
  m_observer = observer ? std::make_shared<Observer>(std::move(observer)) : nullptr;
}

Control* View::addSubview(std::unique_ptr<Control> control) {
  if (!control) return nullptr;
  m_subviews.push_back(std::move(control));
  return m_subviews.back().get();
}

Control* View::viewWithTag(int32_t tag) const {
  for (const auto& control : m_subviews) {
    if (control->tag() == tag) return control.get();
  }
  return nullptr;
}

// viewWithTag stops at the first match, so a text field behind another kind of control with the
// same tag is not found.
TextField* View::textFieldWithTag(int32_t tag) const { return dynamic_cast<TextField*>(viewWithTag(tag)); }

bool WorkflowAction::initWithDefinition(const ActionDefinition& definition, bool fromArchive) {
  (void)fromArchive;
  // Assignment replaces the values but keeps this dictionary's observers, and doesn't call them.
  m_parameters = definition.defaultParameters;
  m_view = definition.makeView ? definition.makeView() : nullptr;
  return true;
}

}  // namespace host
