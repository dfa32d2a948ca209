// The workflow host, as much of it as an action needs: the action base class
// with its options dictionary and its panel, and the run call's input and
// output. The host (the command-line program, or a test) creates an action
// from its definition, edits the options, runs it, and may ask it to stop
// from another thread while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace host {

// An option's value: a number (all numbers are kept as doubles, integers
// among them exactly), a boolean or a string.
using OptionValue = std::variant<double, bool, std::string>;

// The action's options. Reads of an absent key answer 0, false or no
// string. Every set calls the observers, on the thread that sets, after the
// value is stored, so an observer may read the dictionary.
class OptionsDictionary {
 public:
  using Observer = std::function<void(const std::string& key, const OptionValue& value)>;
  using ObserverToken = uint64_t;

  OptionsDictionary() = default;
  // Copies the values, not the observers.
  OptionsDictionary(const OptionsDictionary& other);
  OptionsDictionary& operator=(const OptionsDictionary& other);

  void setValue(const std::string& key, OptionValue value);
  void setNumber(const std::string& key, double value) { setValue(key, value); }
  void setBool(const std::string& key, bool value) { setValue(key, value); }
  void setString(const std::string& key, std::string value) { setValue(key, std::move(value)); }

  std::optional<OptionValue> valueForKey(const std::string& key) const;
  std::vector<std::string> keys() const;

  // Conversions as the action reads its options. A number becomes an
  // integer by truncation toward zero (clamped to the 32-bit range; not a
  // number reads as 0) and is true when non-zero; a boolean is 1 or 0; a
  // string reads its leading decimal integer and is true when it begins with
  // "Y", "y", "T", "t" or a non-zero digit.
  int32_t intValue(const std::string& key) const;
  double doubleValue(const std::string& key) const;
  bool boolValue(const std::string& key) const;
  // Only a string value is a string; any other value or none gives none.
  std::optional<std::string> stringValue(const std::string& key) const;

  // Called for every later set of any key.
  ObserverToken addObserver(Observer observer);
  void removeObserver(ObserverToken token);

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, OptionValue> m_values;
  std::map<ObserverToken, std::shared_ptr<Observer>> m_observers;
  ObserverToken m_nextToken = 1;
};

// A control of the action's panel, found by its integer tag.
class Control {
 public:
  explicit Control(int32_t tag) : m_tag(tag) {}
  virtual ~Control() = default;
  int32_t tag() const { return m_tag; }

 private:
  int32_t m_tag;
};

// A text field; the host may watch its text change.
class TextField : public Control {
 public:
  using Observer = std::function<void(const std::string& text)>;

  using Control::Control;
  void setStringValue(std::string text);
  std::string stringValue() const;
  // One observer, called after each change on the thread that made it.
  void setObserver(Observer observer);

 private:
  mutable std::mutex m_mutex;
  std::string m_text;
  std::shared_ptr<Observer> m_observer;
};

// The action's panel: the controls it holds.
class View {
 public:
  // The panel keeps the control; answers it for convenience.
  Control* addSubview(std::unique_ptr<Control> control);
  // The first control with the tag, or none.
  Control* viewWithTag(int32_t tag) const;
  // The control with the tag when it is a text field, or none.
  TextField* textFieldWithTag(int32_t tag) const;

 private:
  std::vector<std::unique_ptr<Control>> m_subviews;
};

// What the host knows of an action before creating it: the options a new
// action starts with, and how its panel is made.
struct ActionDefinition {
  std::string name;
  OptionsDictionary defaultParameters;
  std::function<std::unique_ptr<View>()> makeView;
};

// The run call's input: a path, a list of paths, or anything else (no path).
struct OtherInput {};
using ActionInput = std::variant<OtherInput, std::string, std::vector<std::string>>;
// The run call's output: a list of paths, or no list.
using ActionOutput = std::optional<std::vector<std::string>>;

class WorkflowAction {
 public:
  WorkflowAction() = default;
  virtual ~WorkflowAction() = default;
  WorkflowAction(const WorkflowAction&) = delete;
  WorkflowAction& operator=(const WorkflowAction&) = delete;

  // Takes the definition's default options (a stored workflow brings its
  // own values, which the host sets afterwards) and makes the panel.
  // Answers false when the action can't be set up.
  virtual bool initWithDefinition(const ActionDefinition& definition, bool fromArchive);

  // The options dictionary; the panel shows what is written into it.
  OptionsDictionary& parameters() { return m_parameters; }
  // The action's panel, or none.
  View* view() const { return m_view.get(); }

  // Called by the host, on its thread, each time the workflow runs. The
  // error is set only by actions that report failures to the host.
  virtual ActionOutput runWithInput(const ActionInput& input, WorkflowAction* fromAction,
                                    std::string* error) = 0;
  // Called by the host, possibly from another thread while a run is under
  // way, to ask the action to stop early.
  virtual void stop() {}

 private:
  OptionsDictionary m_parameters;
  std::unique_ptr<View> m_view;
};

}  // namespace host
