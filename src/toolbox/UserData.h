// User data lists and their stored form: items of a type, each a list of
// texts by region code.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>
#include "toolbox/Toolbox.h"

// A user data list: items of a type, each with text entries by region code
// (language). Stored form of an item: u32 size, type, then per entry u16
// text length, u16 language, the text.
struct UserDataRecord {
  struct TextEntry {
    int16_t region = 0;
    std::vector<uint8_t> text;
  };
  struct Item {
    OSType type = 0;
    std::vector<TextEntry> texts;
  };
  std::vector<Item> items;
};
// The items one after another in stored form (no 'udta' header).
// No value when an item would pass 4 GiB.
std::optional<std::vector<uint8_t>> SerializeUserDataItems(const UserDataRecord& userData);
// Reads stored items (as written by SerializeUserDataItems) until the bytes
// end, a size of 0 or a damaged item; no value when nothing could be read.
std::optional<UserDataRecord> ParseUserDataItems(const uint8_t* data, size_t size);
