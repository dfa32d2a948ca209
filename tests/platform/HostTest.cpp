// The action host's options dictionary and panel: how values read as the
// action reads its options, and what observers see.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/Host.h"

namespace {

// Each case is read three ways from a fresh dictionary, so no value left by an earlier case can
// answer for a later one.
TEST(OptionsDictionary, ValuesReadAsIntegersBooleansAndStrings) {
  struct Case {
    const char* label;
    // An empty optional means the key is never set, which keeps "absent" apart from a stored zero
    // even though both read as 0 and false.
    std::optional<host::OptionValue> value;
    int32_t asInt;
    bool asBool;
    std::optional<std::string> asString;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The boolean is not taken from the integer: 0.25 reads as 0 yet true, and a NaN as 0 yet true.
  // Strings go by their leading number, so " 12abc" skips the space, stops at the "a" and gives
  // 12, while "YES" gives 0 but is true. Numbers and booleans have no string form here.
  const Case cases[] = {
      {"absent", std::nullopt, 0, false, std::nullopt},
      {"zero", 0.0, 0, false, std::nullopt},
      {"integer", 5.0, 5, true, std::nullopt},
      {"fraction truncated toward zero", -2.9, -2, true, std::nullopt},
      {"small fraction is true", 0.25, 0, true, std::nullopt},
      {"huge clamped", 1e12, std::numeric_limits<int32_t>::max(), true, std::nullopt},
      {"not a number", nan, 0, true, std::nullopt},
      {"true", true, 1, true, std::nullopt},
      {"false", false, 0, false, std::nullopt},
      {"numeric string", std::string(" 12abc"), 12, true, std::string(" 12abc")},
      {"zero string", std::string("0"), 0, false, std::string("0")},
      {"yes string", std::string("YES"), 0, true, std::string("YES")},
      {"no string", std::string("no"), 0, false, std::string("no")},
      {"empty string", std::string(""), 0, false, std::string("")},
  };
  for (const Case& c : cases) {
    host::OptionsDictionary d;
    if (c.value) d.setValue("k", *c.value);
    EXPECT_EQ(d.intValue("k"), c.asInt) << c.label;
    EXPECT_EQ(d.boolValue("k"), c.asBool) << c.label;
    EXPECT_EQ(d.stringValue("k"), c.asString) << c.label;
  }
}

TEST(OptionsDictionary, ObserversSeeEachSetAfterItIsStoredUntilRemoved) {
  host::OptionsDictionary d;
  std::vector<std::string> seen;
  const auto token = d.addObserver([&](const std::string& key, const host::OptionValue&) {
    // Reading the key back inside the callback proves the order: were observers told before the
    // store, the first entry would not show 50.
    seen.push_back(key + "=" + std::to_string(d.doubleValue(key)));  // reads the stored value
  });
  d.setNumber("currFileProgress", 50.0);
  d.setBool("progressVisible", true);
  d.removeObserver(token);
  // Set after the removal, so it must add no third entry to seen. It is still stored, and the copy
  // below reads 0.0 rather than 50.
  d.setNumber("currFileProgress", 0.0);
  EXPECT_EQ(seen, (std::vector<std::string>{"currFileProgress=50.000000", "progressVisible=1.000000"}));

  // A copy takes the values, not the observers.
  std::vector<std::string> copied;
  d.addObserver([&](const std::string& key, const host::OptionValue&) { copied.push_back(key); });
  host::OptionsDictionary e = d;
  e.setNumber("x", 1);
  EXPECT_TRUE(copied.empty());
  EXPECT_EQ(e.doubleValue("currFileProgress"), 0.0);
}

TEST(View, FindsControlsByTag) {
  host::View view;
  view.addSubview(std::make_unique<host::TextField>(101));
  view.addSubview(std::make_unique<host::TextField>(102));
  // The view now owns the field, so this pointer is good only while the view lives. The cast gives
  // null both for a missing tag and for a control of another type.
  auto* field = dynamic_cast<host::TextField*>(view.viewWithTag(102));
  ASSERT_NE(field, nullptr);
  std::string observed;
  field->setObserver([&](const std::string& t) { observed = t; });
  field->setStringValue("File 1 of 3");
  EXPECT_EQ(observed, "File 1 of 3");
  EXPECT_EQ(field->stringValue(), "File 1 of 3");
  EXPECT_EQ(view.viewWithTag(103), nullptr);
}

}  // namespace
