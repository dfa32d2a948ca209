// The toolbox's extension calls on stored descriptions: exact bytes after
// adding and removing, the zero terminator, and refusal of malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "support/StoredDescription.h"
#include "toolbox/Toolbox.h"

using testsupport::be32;
using testsupport::DescriptionHandle;
using testsupport::StoredDescriptionLayout;
using testsupport::StoredExtension;

namespace {

constexpr OSType kDpxE = FourCC("DpxE");
constexpr OSType kRnge = FourCC("Rnge");

// PtrToHand allocates a new block and copies the bytes into it, so the vector may go away
// afterwards. The returned UniqueHandle owns that block and frees it at the end of the caller's
// scope.
UniqueHandle handleOf(const std::vector<uint8_t>& bytes) {
  Handle h = nullptr;
  EXPECT_EQ(PtrToHand(bytes.data(), &h, static_cast<Size>(bytes.size())), noErr);
  return UniqueHandle(h);
}

// The index counts from 1 within the given type. The handle that comes back is the caller's to
// free, so it is wrapped at once; the returned vector is built before the wrapper lets go of it.
std::vector<uint8_t> payloadOf(ImageDescriptionHandle desc, OSType type, long index) {
  Handle ext = nullptr;
  EXPECT_EQ(GetImageDescriptionExtension(desc, &ext, type, index), noErr);
  UniqueHandle owned(ext);
  return testsupport::handleBytes(ext);
}

// Starting from -1 keeps a call that reports noErr without storing a count from passing as a count
// of zero.
long countOf(ImageDescriptionHandle desc, OSType type) {
  long n = -1;
  EXPECT_EQ(CountImageDescriptionExtensionType(desc, type, &n), noErr);
  return n;
}

}  // namespace

TEST(ImageDescriptionExtensionCalls, AddAppendsOneAtomAndKeepsTheSizeFieldRight) {
  DescriptionHandle desc(StoredDescriptionLayout{});
  const std::vector<uint8_t> before = desc.bytes();
  ASSERT_EQ(before.size(), 86u);

  UniqueHandle payload = handleOf(be32(0));
  ASSERT_EQ(AddImageDescriptionExtension(desc.get(), payload.get(), kDpxE), noErr);
  UniqueHandle range = handleOf(be32(2));
  ASSERT_EQ(AddImageDescriptionExtension(desc.get(), range.get(), kRnge), noErr);

  std::vector<uint8_t> expected = before;
  // The size field is the big-endian word at offset 0 and covers the extensions too: 86 + 12 + 12
  // = 110.
  bytes::storeBE32(expected.data(), 110);
  // An atom's size includes its own 8-byte header, so a 4-byte payload gives 12.
  const uint8_t atoms[] = {0, 0, 0, 12, 'D', 'p', 'x', 'E', 0, 0, 0, 0,
                           0, 0, 0, 12, 'R', 'n', 'g', 'e', 0, 0, 0, 2};
  expected.insert(expected.end(), std::begin(atoms), std::end(atoms));
  EXPECT_EQ(desc.bytes(), expected);
  EXPECT_EQ((*desc.get())->idSize, 110u);

  EXPECT_EQ(countOf(desc.get(), kDpxE), 1);
  // A type that isn't present is a count of zero with noErr, not an error.
  EXPECT_EQ(countOf(desc.get(), FourCC("colr")), 0);
  EXPECT_EQ(payloadOf(desc.get(), kRnge, 1), be32(2));

  // An empty payload is a bare 8-byte atom.
  UniqueHandle empty(NewHandle(0));
  ASSERT_EQ(AddImageDescriptionExtension(desc.get(), empty.get(), FourCC("none")), noErr);
  // 110 + 8 = 118.
  EXPECT_EQ(desc.bytes().size(), 118u);
  EXPECT_EQ(payloadOf(desc.get(), FourCC("none"), 1), std::vector<uint8_t>{});
}

TEST(ImageDescriptionExtensionCalls, ZeroTerminatorIsReadAndStaysLastWhenAdding) {
  StoredDescriptionLayout layout;
  layout.extensions = {{"Rnge", be32(7)}};
  layout.zeroTerminator = true;
  DescriptionHandle desc(layout);
  // The terminator's 4 bytes are counted in the size field, which makes 102 here.
  ASSERT_EQ((*desc.get())->idSize, 86u + 12 + 4);
  EXPECT_EQ(countOf(desc.get(), kRnge), 1);

  UniqueHandle payload = handleOf(be32(1));
  ASSERT_EQ(AddImageDescriptionExtension(desc.get(), payload.get(), kDpxE), noErr);
  // The layout still asks for a terminator, so the expected bytes have the new atom in front of it
  // and a size of 114. An atom placed behind the zero word would be out of reach for a walk that
  // stops there.
  StoredDescriptionLayout expected = layout;
  expected.extensions.push_back({"DpxE", be32(1)});
  EXPECT_EQ(desc.bytes(), testsupport::storedDescriptionBytes(expected));
  EXPECT_EQ(countOf(desc.get(), kDpxE), 1);
}

TEST(ImageDescriptionExtensionCalls, RemoveMovesLaterExtensionsDown) {
  StoredDescriptionLayout layout;
  // The two Rnge atoms differ in payload and have another type between them, which shows which one
  // went and that indexes run per type, not over the whole list.
  layout.extensions = {{"Rnge", be32(1)}, {"DpxE", be32(0)}, {"Rnge", be32(2)}, {"gama", be32(0x23333)}};
  DescriptionHandle desc(layout);
  ASSERT_EQ(countOf(desc.get(), kRnge), 2);

  ASSERT_EQ(RemoveImageDescriptionExtension(desc.get(), kRnge, 1), noErr);
  // Built afresh, so the size field must have shrunk as well, from 134 to 122.
  StoredDescriptionLayout expected;
  expected.extensions = {{"DpxE", be32(0)}, {"Rnge", be32(2)}, {"gama", be32(0x23333)}};
  EXPECT_EQ(desc.bytes(), testsupport::storedDescriptionBytes(expected));
  // The second one is now the first.
  EXPECT_EQ(payloadOf(desc.get(), kRnge, 1), be32(2));

  // Only one Rnge is left, so index 2 is out of range. The byte comparison further down would also
  // show any change made by this refused call.
  EXPECT_EQ(RemoveImageDescriptionExtension(desc.get(), kRnge, 2), paramErr);
  ASSERT_EQ(RemoveImageDescriptionExtension(desc.get(), FourCC("gama"), 1), noErr);
  expected.extensions.pop_back();
  EXPECT_EQ(desc.bytes(), testsupport::storedDescriptionBytes(expected));
}

TEST(ImageDescriptionExtensionCalls, MissingHandlesAndIndexesAreRefused) {
  long count = 5;
  EXPECT_EQ(CountImageDescriptionExtensionType(nullptr, kDpxE, &count), paramErr);
  EXPECT_EQ(count, 5);
  // A handle points to a master pointer, so there are two ways to be nil: no handle at all, as
  // above, and a handle whose master pointer is null.
  ImageDescriptionPtr nilMaster = nullptr;
  EXPECT_EQ(CountImageDescriptionExtensionType(&nilMaster, kDpxE, &count), paramErr);

  StoredDescriptionLayout layout;
  layout.extensions = {{"DpxE", be32(1)}};
  DescriptionHandle desc(layout);
  EXPECT_EQ(CountImageDescriptionExtensionType(desc.get(), kDpxE, nullptr), paramErr);
  EXPECT_EQ(AddImageDescriptionExtension(desc.get(), nullptr, kRnge), paramErr);
  EXPECT_EQ(GetImageDescriptionExtension(desc.get(), nullptr, kDpxE, 1), paramErr);
  // With one DpxE stored, 1 is the only valid index; these are its neighbours on both sides and a
  // negative one.
  for (long index : {0L, 2L, -1L}) {
    Handle ext = reinterpret_cast<Handle>(&count);  // must be cleared
    EXPECT_EQ(GetImageDescriptionExtension(desc.get(), &ext, kDpxE, index), paramErr) << index;
    EXPECT_EQ(ext, nullptr);
    EXPECT_EQ(RemoveImageDescriptionExtension(desc.get(), kDpxE, index), paramErr) << index;
  }
  EXPECT_EQ(desc.bytes(), testsupport::storedDescriptionBytes(layout));
}

TEST(ImageDescriptionExtensionCalls, MalformedDescriptionsAreRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    StoredDescriptionLayout layout;
    size_t truncateTo;  // 0: keep all bytes
  };
  // Without an idSize the layout's size field is left to match its contents; passing one stores a
  // size that disagrees with them.
  auto with = [](std::vector<StoredExtension> exts, std::optional<uint32_t> idSize = std::nullopt) {
    StoredDescriptionLayout s;
    s.extensions = std::move(exts);
    s.idSize = idSize;
    return s;
  };
  // One 12-byte atom after the 86-byte record ends at 98, so a size field of 200 claims bytes that
  // aren't there, and an atom size of 13 ends at 99, one byte too far. In the last case the bad
  // atom starts at 98, and 98 + 0x7FFFFFF0 no longer fits a signed 32-bit integer, so a bounds
  // check that adds in that type would overflow.
  const std::vector<Case> cases = {
      {"handle shorter than the record", with({}), 60},
      {"size field below the record", with({}, 40), 0},
      {"size field past the bytes held", with({{"DpxE", be32(1)}}, 200), 0},
      {"atom size below its header", with({{"DpxE", be32(1), 4}}), 0},
      {"atom running past the size field", with({{"DpxE", be32(1), 13}}), 0},
      {"second atom running past the end", with({{"Rnge", be32(1)}, {"DpxE", be32(1), 0x7FFFFFF0}}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DescriptionHandle desc(c.layout);
    if (c.truncateTo != 0) {
      // This shortens only the block; the size field inside still says 86.
      ASSERT_EQ(SetHandleSize(AsHandle(desc.get()), static_cast<Size>(c.truncateTo)), noErr);
    }
    // Taken after the truncation, so the comparison at the end is against the shortened handle.
    const std::vector<uint8_t> before = desc.bytes();

    long count = 0;
    EXPECT_EQ(CountImageDescriptionExtensionType(desc.get(), kDpxE, &count), badImageDescription);
    Handle ext = nullptr;
    EXPECT_EQ(GetImageDescriptionExtension(desc.get(), &ext, kDpxE, 1), badImageDescription);
    EXPECT_EQ(ext, nullptr);
    UniqueHandle payload = handleOf(be32(3));
    // The payload is valid, so the error can only come from the description: adding checks the
    // existing atoms before it appends.
    EXPECT_EQ(AddImageDescriptionExtension(desc.get(), payload.get(), kRnge), badImageDescription);
    EXPECT_EQ(RemoveImageDescriptionExtension(desc.get(), kDpxE, 1), badImageDescription);
    EXPECT_EQ(desc.bytes(), before);
  }
}

TEST(ImageDescriptionExtensionCalls, ShortTailAfterTheLastAtomEndsTheWalk) {
  // Fewer than 8 bytes left (here 6 non-zero bytes) cannot hold an atom.
  StoredDescriptionLayout layout;
  layout.extensions = {{"DpxE", be32(1)}};
  std::vector<uint8_t> bytes = testsupport::storedDescriptionBytes(layout);
  bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // The size field is raised to 98 + 6 = 104, so the tail lies inside the declared size. Read as
  // an atom size, its first four bytes would run far past the end, yet the walk has to stop there
  // without an error.
  bytes::storeBE32(bytes.data(), static_cast<uint32_t>(bytes.size()));
  UniqueHandle h = handleOf(bytes);
  // This is a typed view of the same handle; h remains the owner, so desc must not be disposed of
  // separately.
  auto desc = HandleAs<ImageDescription>(h.get());
  EXPECT_EQ(countOf(desc, kDpxE), 1);
  EXPECT_EQ(payloadOf(desc, kDpxE, 1), be32(1));
}
