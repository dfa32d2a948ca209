// The record of a movie's sequence in its user data: set, found, replaced,
// and never at the cost of the user data's other items.
#include "toolbox/SequenceCompleteness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> item(const char (&type)[5], const std::string& text) {
  std::vector<uint8_t> out;
  const uint32_t size = static_cast<uint32_t>(12 + text.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
  out.insert(out.end(), type, type + 4);
  out.push_back(static_cast<uint8_t>(text.size() >> 8));
  out.push_back(static_cast<uint8_t>(text.size()));
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

TEST(SequenceCompleteness, SetFoundAndReplacedKeepingOtherItems) {
  // Another program's item, then the list's terminator.
  std::vector<uint8_t> userData = item("\xA9nam", "a title");
  const std::vector<uint8_t> other = userData;
  userData.insert(userData.end(), 4, 0);

  EXPECT_FALSE(FindSequenceCompleteness(userData).has_value());
  std::vector<uint8_t> withRecord = WithSequenceCompleteness(userData, {400, 124});
  ASSERT_TRUE(FindSequenceCompleteness(withRecord).has_value());
  EXPECT_EQ(FindSequenceCompleteness(withRecord)->sequenceFrames, 400);
  EXPECT_EQ(FindSequenceCompleteness(withRecord)->framesInMovie, 124);
  EXPECT_FALSE(FindSequenceCompleteness(withRecord)->complete());
  // The other item first and unchanged, the record, then the terminator.
  EXPECT_TRUE(std::equal(other.begin(), other.end(), withRecord.begin()));
  EXPECT_EQ(std::vector<uint8_t>(withRecord.end() - 4, withRecord.end()), std::vector<uint8_t>(4, 0));
  const std::vector<uint8_t> stored = item("S2mC", "frames 124 of 400");
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), withRecord.begin() + static_cast<ptrdiff_t>(other.size())));

  // Set again: one record, the new one.
  withRecord = WithSequenceCompleteness(withRecord, {400, 400});
  EXPECT_TRUE(FindSequenceCompleteness(withRecord)->complete());
  EXPECT_EQ(withRecord.size(), other.size() + item("S2mC", "frames 400 of 400").size() + 4);
}

TEST(SequenceCompleteness, ADamagedRecordIsNone) {
  for (const std::string text : {"frames 124 of", "frames x of 400", "frames 500 of 400", "frames 1 of 2 more",
                                 "124 of 400", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(FindSequenceCompleteness(item("S2mC", text)).has_value());
  }
  // An item whose text length runs past it.
  std::vector<uint8_t> cut = item("S2mC", "frames 1 of 2");
  cut[9] = 200;
  EXPECT_FALSE(FindSequenceCompleteness(cut).has_value());
}

}  // namespace
