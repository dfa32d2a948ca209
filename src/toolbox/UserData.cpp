// User data lists: the calls on them and their stored form (items one after
// another, each through the atom reader and writer).
#include "toolbox/UserData.h"

#include <algorithm>
#include <new>

#include "toolbox/AtomReader.h"
#include "toolbox/AtomWriter.h"
#include "toolbox/MovieModel.h"

// Each item becomes one atom, its texts written back to back inside. An item with a single 5-byte
// text takes 4 + 4 bytes for size and type, 2 + 2 for length and region, then 5, so 17 in all.
std::optional<std::vector<uint8_t>> SerializeUserDataItems(const UserDataRecord& userData) {
  atoms::AtomWriter w;
  for (const auto& item : userData.items) {
    // Items also live inside 32-bit records (a timecode description).
    w.begin32(item.type);
    for (const auto& t : item.texts) {
      // The length fits 16 bits because AddUserDataText refuses texts over 0xFFFF bytes and
      // ParseUserDataItems takes its lengths from a 16-bit field.
      w.u16(static_cast<uint16_t>(t.text.size()));
      w.u16(static_cast<uint16_t>(t.region));
      w.raw(t.text);
    }
    // One item that can't be closed drops the whole result, so a caller gets no partial list.
    if (!w.end()) return std::nullopt;
  }
  return w.take();
}

// Damage inside an item ends only that item's entries; the entries before it are kept and the next
// atom is still tried.
std::optional<UserDataRecord> ParseUserDataItems(const uint8_t* data, size_t size) {
  UserDataRecord ud;
  atoms::AtomReader list(data, size, "user data");
  atoms::ChildAtom atom;
  std::string why;
  while (atoms::readChild(list, &atom, &why, atoms::AtomSizes::only32) == atoms::ChildResult::child) {
    UserDataRecord::Item item;
    item.type = atom.type;
    atoms::AtomReader& entries = atom.body;
    while (entries.remaining() >= 4) {
      const uint16_t len = entries.peek16();
      // The length is only peeked at until it is known to fit behind the 4-byte entry header. With
      // 10 bytes remaining, a length of 6 is taken and 7 ends the item.
      if (len > entries.remaining() - 4) break;
      UserDataRecord::TextEntry t;
      entries.skip(2);
      t.region = entries.s16();
      t.text = entries.bytes(len);
      item.texts.push_back(std::move(t));
    }
    ud.items.push_back(std::move(item));
  }
  if (ud.items.empty()) return std::nullopt;
  return ud;
}

OSErr NewUserData(UserData* theUserData) {
  if (theUserData == nullptr) return SetMoviesError(paramErr);
  *theUserData = new (std::nothrow) UserDataRecord;
  // On failure the caller's variable holds null, which the other calls here accept or answer with
  // paramErr.
  return SetMoviesError(*theUserData != nullptr ? noErr : memFullErr);
}

OSErr DisposeUserData(UserData theUserData) {
  delete theUserData;
  return SetMoviesError(noErr);
}

// Sets the text of one region in the index-th item of the type, counting from 1 among items of
// that type only. An existing text for the region is replaced, otherwise an entry is added.
OSErr AddUserDataText(UserData theUserData, Handle data, OSType udType, long index, int16_t itlRegionTag) {
  if (theUserData == nullptr || data == nullptr || *data == nullptr || udType == 0 || index < 1) {
    return SetMoviesError(paramErr);
  }
  const auto size = static_cast<size_t>(GetHandleSize(data));
  if (size > 0xFFFF) return SetMoviesError(paramErr);
  const auto* p = reinterpret_cast<const uint8_t*>(*data);
  long seen = 0;
  UserDataRecord::Item* item = nullptr;
  for (auto& it : theUserData->items) {
    if (it.type == udType && ++seen == index) {
      item = &it;
      break;
    }
  }
  // An index past the last item of the type appends one new item, however far past it is: with two
  // items of the type, index 3 and index 9 both create the third.
  if (item == nullptr) {
    theUserData->items.push_back(UserDataRecord::Item{udType, {}});
    item = &theUserData->items.back();
  }
  auto entry = std::find_if(item->texts.begin(), item->texts.end(),
                            [&](const UserDataRecord::TextEntry& t) { return t.region == itlRegionTag; });
  if (entry == item->texts.end()) {
    item->texts.push_back(UserDataRecord::TextEntry{itlRegionTag, {}});
    entry = item->texts.end() - 1;
  }
  entry->text.assign(p, p + size);
  return SetMoviesError(noErr);
}

// The handle is resized to the text, so its former contents and size don't matter.
OSErr GetUserDataText(UserData theUserData, Handle data, OSType udType, long index, int16_t itlRegionTag) {
  if (theUserData == nullptr || data == nullptr || index < 1) return SetMoviesError(paramErr);
  long seen = 0;
  for (const auto& it : theUserData->items) {
    // Once the index-th item has been passed, the count can't equal index again. If that item
    // lacks the region, the loop therefore runs out and ends in userDataItemNotFound.
    if (it.type != udType || ++seen != index) continue;
    for (const auto& t : it.texts) {
      if (t.region != itlRegionTag) continue;
      if (SetHandleSize(data, static_cast<Size>(t.text.size())) != noErr) return SetMoviesError(memFullErr);
      std::copy(t.text.begin(), t.text.end(), reinterpret_cast<uint8_t*>(*data));
      return SetMoviesError(noErr);
    }
  }
  return SetMoviesError(userDataItemNotFound);
}

long CountUserDataType(UserData theUserData, OSType udType) {
  if (theUserData == nullptr) {
    SetMoviesError(paramErr);
    return 0;
  }
  // Clearing the error tells a count of 0 apart from the 0 returned for a null list.
  SetMoviesError(noErr);
  return static_cast<long>(std::count_if(theUserData->items.begin(), theUserData->items.end(),
                                         [&](const UserDataRecord::Item& it) { return it.type == udType; }));
}
