// The one atom reader and the one atom writer: bounds, terminators, 64-bit
// sizes and their refusal, and parsing a movie from memory as from its file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Log.h"
#include "support/TempDir.h"
#include "toolbox/AtomReader.h"
#include "toolbox/AtomWriter.h"
#include "toolbox/MovieModel.h"
#include "toolbox/AliasRecord.h"
#include "toolbox/MoovReader.h"
#include "toolbox/MoovWriter.h"
#include "toolbox/WriterFixtures.h"

using namespace atoms;

namespace {

std::vector<uint8_t> atom(const char (&type)[5], const std::vector<uint8_t>& body, uint32_t sizeField = 0) {
  std::vector<uint8_t> out(8);
  bytes::storeBE32(out.data(), sizeField != 0 ? sizeField : static_cast<uint32_t>(body.size() + 8));
  bytes::storeBE32(out.data() + 4, FourCC(type));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(AtomReader, ChildrenTerminatorsAndDamage) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    AtomSizes sizes;
    std::vector<std::string> children;
    bool damaged;
  };
  std::vector<uint8_t> wide = {0, 0, 0, 1, 'b', 'i', 'g', ' ', 0, 0, 0, 0, 0, 0, 0, 18, 0xAA, 0xBB};
  const Case cases[] = {
      {"two children", concat({atom("abcd", {1, 2}), atom("efgh", {})}), AtomSizes::extended, {"abcd", "efgh"}, false},
      {"size 0 ends the list", concat({atom("abcd", {}), {0, 0, 0, 0, 'x', 'x', 'x', 'x'}}), AtomSizes::extended,
       {"abcd"}, false},
      {"too few bytes for a header end it", concat({atom("abcd", {}), {1, 2, 3}}), AtomSizes::extended, {"abcd"},
       false},
      {"64-bit size", wide, AtomSizes::extended, {"big "}, false},
      {"64-bit size in a 32-bit list", wide, AtomSizes::only32, {}, true},
      {"64-bit size cut off", {0, 0, 0, 1, 'b', 'i', 'g', ' ', 0, 0}, AtomSizes::extended, {}, true},
      {"smaller than its header", atom("abcd", {}, 7), AtomSizes::extended, {}, true},
      {"past its parent", atom("abcd", {1, 2}, 11), AtomSizes::extended, {}, true},
  };
  for (const auto& c : cases) {
    AtomReader list(c.bytes.data(), c.bytes.size(), "test");
    ChildAtom child;
    std::string why;
    std::vector<std::string> seen;
    ChildResult r;
    while ((r = readChild(list, &child, &why, c.sizes)) == ChildResult::child) {
      seen.push_back(FourCCString(child.type));
      EXPECT_EQ(child.size(), child.headerSize + child.body.size());
    }
    EXPECT_EQ(seen, c.children) << c.name;
    EXPECT_EQ(r == ChildResult::damaged, c.damaged) << c.name;
    // The strict walk throws exactly where the lenient one reports damage.
    AtomReader strict(c.bytes.data(), c.bytes.size(), "test");
    auto walk = [&] {
      while (c.sizes == AtomSizes::extended && nextChild(strict, &child)) {
      }
    };
    if (c.damaged && c.sizes == AtomSizes::extended) {
      EXPECT_THROW(walk(), MalformedAtom) << c.name;
    } else {
      EXPECT_NO_THROW(walk()) << c.name;
    }
  }
}

TEST(AtomReader, FieldsAreReadOnlyWhereTheBytesAre) {
  const std::vector<uint8_t> b = {0, 0, 0, 5, 0, 9};
  AtomReader c(b.data(), b.size(), "t");
  EXPECT_EQ(c.peek32(), 5u);
  EXPECT_EQ(c.u32(), 5u);
  c.requireItems(1, 2, "pairs");
  EXPECT_THROW(c.requireItems(2, 2, "pairs"), MalformedAtom);
  EXPECT_EQ(c.u16(), 9u);
  EXPECT_THROW(c.u8(), MalformedAtom);
  EXPECT_THROW(c.sub(1, "x"), MalformedAtom);
}

TEST(AtomWriter, SizesAreBackPatchedAndGrowTo64BitsOrAreRefused) {
  AtomWriter w;
  w.begin(FourCC("moov"));
  w.beginFull(FourCC("mvhd"), 1, 0x000203);
  w.u16(7);
  w.end();
  w.end();
  const auto out = w.take();
  ASSERT_EQ(out.size(), 22u);
  EXPECT_EQ(bytes::loadBE32(out.data()), 22u);
  EXPECT_EQ(bytes::loadBE32(out.data() + 8), 14u);
  EXPECT_EQ(bytes::loadBE32(out.data() + 16), 0x01000203u);

  // With 32-bit sizes capped at 20 bytes: an extended atom of 24 takes a
  // 64-bit size (header 16), its child keeps its 32-bit one, and the result
  // reads back through the reader.
  AtomWriter small(20);
  small.begin(FourCC("outr"));
  small.begin(FourCC("innr"));
  small.zeros(8);
  EXPECT_TRUE(small.end());
  small.zeros(8);
  EXPECT_TRUE(small.end());
  EXPECT_FALSE(small.failed());
  const auto grown = small.take();
  ASSERT_EQ(grown.size(), 40u);
  EXPECT_EQ(bytes::loadBE32(grown.data()), 1u);
  EXPECT_EQ(bytes::loadBE64(grown.data() + 8), 40u);
  AtomReader list(grown.data(), grown.size(), "t");
  ChildAtom outer;
  ASSERT_TRUE(nextChild(list, &outer));
  EXPECT_EQ(outer.headerSize, 16u);
  ChildAtom inner;
  ASSERT_TRUE(nextChild(outer.body, &inner));
  EXPECT_EQ(inner.type, FourCC("innr"));
  EXPECT_EQ(inner.body.size(), 8u);

  AtomWriter record(20);
  record.begin32(FourCC("name"));
  record.zeros(16);
  EXPECT_FALSE(record.end());
  EXPECT_TRUE(record.failed());

  EXPECT_EQ(AtomHeader(FourCC("mdat"), 0x10).size(), 8u);
  const auto big = AtomHeader(FourCC("mdat"), uint64_t{5} << 30);
  ASSERT_EQ(big.size(), 16u);
  EXPECT_EQ(bytes::loadBE32(big.data()), 1u);
  EXPECT_EQ(bytes::loadBE64(big.data() + 8), uint64_t{5} << 30);
  const auto ftyp = FileTypeAtom();
  ASSERT_EQ(ftyp.size(), 20u);
  EXPECT_EQ(bytes::loadBE32(ftyp.data()), 20u);
}

TEST(ParseMovieBytes, ReadsTheSameMovieAsTheFileAndRefusesWhatTheFileReaderRefuses) {
  testsupport::TempDir dir;
  const std::string path = dir.file("m.mov");
  ASSERT_NO_FATAL_FAILURE(writertest::writeFrameMovie(path, 8, 4, 3));

  const std::vector<uint8_t> file = testsupport::readFile(path);
  std::unique_ptr<MovieRecord> fromFile, fromBytes;
  ASSERT_EQ(ParseMovieFile(path, &fromFile), noErr);
  ASSERT_EQ(ParseMovieBytes(file.data(), file.size(), "memory", &fromBytes), noErr);
  EXPECT_TRUE(fromBytes->filePath.empty());
  EXPECT_EQ(BuildMovieAtom(*fromBytes, path), BuildMovieAtom(*fromFile, path));

  std::vector<std::string> logged;
  SetLogSink([&](const std::string& line) { logged.push_back(line); });
  std::vector<uint8_t> cut(file.begin(), file.end() - 10);
  EXPECT_EQ(ParseMovieBytes(cut.data(), cut.size(), "memory", &fromBytes), badMovieFileErr);
  EXPECT_FALSE(fromBytes);
  EXPECT_EQ(ParseMovieBytes(nullptr, 0, "memory", &fromBytes), badMovieFileErr);
  // A movie header with nothing in it: refused, nothing copied from it.
  const auto emptyMoov = concat({atoms::FileTypeAtom(), atom("moov", {})});
  EXPECT_EQ(ParseMovieBytes(emptyMoov.data(), emptyMoov.size(), "memory", &fromBytes), badMovieFileErr);
  SetLogSink(nullptr);
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged[0].find("memory is damaged"), std::string::npos) << logged[0];
}

// A top-level 'moof' without an 'mvex' in the header is noted as the file is
// read, so nobody walks the file a second time to find it; a 'moof' cut off
// by the end of the file is not a fragment.
TEST(ParseMovieBytes, NotesATopLevelMovieFragmentWhileReading) {
  testsupport::TempDir dir;
  const std::string path = dir.file("m.mov");
  ASSERT_NO_FATAL_FAILURE(writertest::writeFrameMovie(path, 8, 4, 1));
  const std::vector<uint8_t> plain = testsupport::readFile(path);
  const auto moof = atom("moof", std::vector<uint8_t>(8, 0));
  const auto withMoof = concat({plain, moof});
  const auto cutMoof = concat({plain, std::vector<uint8_t>(moof.begin(), moof.end() - 4)});
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    bool fragmented;
  };
  for (const Case& c : {Case{"plain", &plain, false}, Case{"with moof", &withMoof, true},
                        Case{"cut moof", &cutMoof, false}}) {
    std::unique_ptr<MovieRecord> fromBytes;
    ASSERT_EQ(ParseMovieBytes(c.bytes->data(), c.bytes->size(), "memory", &fromBytes), noErr) << c.what;
    EXPECT_FALSE(fromBytes->hasFragments) << c.what;
    EXPECT_EQ(MovieHasFragments(fromBytes.get()), c.fragmented) << c.what;
    testsupport::writeFile(path, *c.bytes);
    Movie fromFile = nullptr;
    ASSERT_EQ(NewMovieFromPath(path, &fromFile), noErr) << c.what;
    EXPECT_EQ(MovieHasFragments(fromFile), c.fragmented) << c.what;
    DisposeMovie(fromFile);
  }
}

TEST(AliasRecord, AnOddItemAtTheVeryEndWithoutItsPadByteIsRead) {
  std::vector<uint8_t> alias = MakeAliasRecord("/a/b/c.dpx");
  ASSERT_EQ(AliasRecordPath(alias), "/a/b/c.dpx");
  // Cut after the items of the record up to the POSIX path, then append an
  // odd-length mount point without its pad byte.
  const auto path = AliasRecordPath(alias);
  std::vector<uint8_t> tail = {0, 19, 0, 1, '/'};
  // Find the mount point item (tag 19) and replace everything from it.
  size_t at = alias.size();
  for (size_t i = 150; i + 4 <= alias.size(); ++i) {
    if (alias[i] == 0 && alias[i + 1] == 19 && alias[i + 2] == 0 && alias[i + 3] == 1) {
      at = i;
      break;
    }
  }
  ASSERT_LT(at, alias.size());
  alias.resize(at);
  alias.insert(alias.end(), tail.begin(), tail.end());
  // Held in a block of exactly its size, so that a read past its end is one
  // the address checker sees.
  const std::vector<uint8_t> exact(alias.begin(), alias.end());
  EXPECT_EQ(AliasRecordPath(exact), path);
}
