/*
 * Exercises handle allocation, logging, fixed-point conversion and path strings, with no fixture
 * and no objects shared between tests. The handle test reads MemError straight after the call it
 * judges, because a later allocation replaces the status. Log tests collect messages through
 * LogCapture, except the last one, which forks so that a child's real standard error can be read
 * back through a pipe. The path tests compare text only and create none of the paths they name.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/FixedMath.h"
#include "platform/Log.h"
#include "platform/Memory.h"

TEST(Memory, HandlesKeepTheirBytesAcrossResizeAndReportStatuses) {
  Handle h = NewHandleClear(4);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetHandleSize(h), 4);
  std::memcpy(*h, "abcd", 4);
  ASSERT_EQ(SetHandleSize(h, 8), noErr);
  // The comparison covers all eight bytes, so the four added by growing must read as zero as well
  // as the old four surviving.
  EXPECT_EQ(std::memcmp(*h, "abcd\0\0\0\0", 8), 0);
  ASSERT_EQ(PtrAndHand("ef", h, 2), noErr);
  EXPECT_EQ(GetHandleSize(h), 10);
  HLock(h);
  EXPECT_TRUE(HIsLocked(h));
  HUnlock(h);
  EXPECT_FALSE(HIsLocked(h));
  DisposeHandle(h);

  EXPECT_EQ(NewHandle(-1), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
  // Unlike -1 above, 2^50 is a valid positive size, so it has to fail for being too large; both
  // end in a null handle and memFullErr.
  EXPECT_EQ(NewHandle(Size{1} << 50), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(GetHandleSize(nullptr), 0);

  Handle copy = nullptr;
  ASSERT_EQ(PtrToHand("xyz", &copy, 3), noErr);
  EXPECT_EQ(GetHandleSize(copy), 3);
  EXPECT_EQ(std::memcmp(*copy, "xyz", 3), 0);
  DisposeHandle(copy);
  EXPECT_EQ(PtrToHand("xyz", nullptr, 3), paramErr);

  Handle empty = NewHandle(0);
  ASSERT_NE(empty, nullptr);
  // A zero-length handle still points at a non-null block, so it can be dereferenced before its
  // size is looked at.
  EXPECT_NE(*empty, nullptr);
  EXPECT_EQ(GetHandleSize(empty), 0);
  DisposeHandle(empty);
}

TEST(Log, FormatsStringPlaceholderAndCapturesOneLinePerMessage) {
  LogCapture capture;
  SysLog("Can't find file at path: %s\n", "/tmp/x.dpx");
  SysLog("%d%% of '%c%c'", 50, 'a', 'b');
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Can't find file at path: /tmp/x.dpx");
  EXPECT_EQ(lines[1], "50% of 'ab'");
}

TEST(FixedMath, RatiosAndPascalStrings) {
  EXPECT_EQ(FixRatio(1920, 1), 1920 << 16);
  EXPECT_EQ(FixRatio(-1, 2), -0x8000);
  // 16.16 fixed point, rounded to nearest: 29.97 * 65536 = 1964113.92, which becomes 1964114
  // (0x1DF852); truncation would end in 51.
  EXPECT_EQ(X2Fix(29.97), 0x1DF852);
  EXPECT_EQ(X2Fix(24000.0 / 1001.0), 0x17F9DD);
  unsigned char p[32] = {};
  CopyCStringToPascal("Zem", p, sizeof p);
  EXPECT_EQ(p[0], 3);
  EXPECT_EQ(PascalToString(p, sizeof p), "Zem");
  EXPECT_EQ(FourCCString(0x5231306B), "R10k");
}

TEST(PathOperations, FollowTheSystemsNamingRules) {
  using namespace fs_services;
  struct Case {
    const char* in;
    const char* last;
    const char* parent;
    const char* noExt;
  } cases[] = {
      {"/Volumes/Scans/reel1/shot.0001.dpx", "shot.0001.dpx", "/Volumes/Scans/reel1", "/Volumes/Scans/reel1/shot.0001"},
      {"/Movies/shot.", "shot.", "/Movies", "/Movies/shot"},
      {"/a/.hidden", ".hidden", "/a", "/a/.hidden"},
      {"/a.b/c", "c", "/a.b", "/a.b/c"},
      {"/x", "x", "/", "/x"},
      {"name", "name", "", "name"},
  };
  // An extension starts at a dot inside the last component that is not its first character:
  // .hidden keeps its whole name, the dot in /a.b is ignored for c, and the bare trailing dot of
  // "shot." is dropped.
  for (const auto& c : cases) {
    EXPECT_EQ(lastPathComponent(c.in), c.last) << c.in;
    EXPECT_EQ(deletingLastPathComponent(c.in), c.parent) << c.in;
    EXPECT_EQ(deletingPathExtension(c.in), c.noExt) << c.in;
  }
  EXPECT_EQ(appendingPathComponent("/Movies/", "shot"), "/Movies/shot");
  EXPECT_EQ(appendingPathComponent("/Movies", "shot"), "/Movies/shot");
  EXPECT_EQ(appendingPathComponent("/Movies//", "shot"), "/Movies/shot");
  EXPECT_EQ(appendingPathComponent("/", "shot"), "/shot");
  EXPECT_EQ(appendingPathComponent("//", "shot"), "/shot");
}

TEST(PathOperations, PercentEscapesOfFileURLsAreDecoded) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b%20c.mov", "/a/b c.mov"},
      {"%2fx%2Fy", "/x/y"},        // either case of hex digit
      {"%41%42", "AB"},           // escapes side by side
      {"100%", "100%"},           // a % without two hex digits stays
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"%25", "%"},               // an escaped % is not decoded again
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fs_services::percentDecoded(in), out) << in;
}

TEST(Memory, FrameSizedBlocksArePageAlignedAndCleared) {
  // 12,746,752 bytes, exactly 3112 pages of 4096, so the ten bytes added further down start on a
  // new page.
  constexpr Size kFrame = 2048 * 1556 * 4;
  Handle h = NewHandleClear(kFrame);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(*h) % 4096, 0u);
  EXPECT_EQ(GetHandleSize(h), kFrame);
  // A step just under the page size looks into every page without reading all 12 MB, and moves to
  // a different offset each time. The final byte is checked separately because the steps need not
  // land on it.
  for (Size i = 0; i < kFrame; i += 4093) ASSERT_EQ((*h)[i], 0) << i;
  EXPECT_EQ((*h)[kFrame - 1], 0);
  ASSERT_EQ(SetHandleSize(h, kFrame + 10), noErr);
  EXPECT_EQ((*h)[kFrame + 9], 0);
  DisposeHandle(h);
}

TEST(Log, ASinkSeesControlBytesReplacedToo) {
  LogCapture log;
  SysLog("Can't identify file %s - contains unknown ID: '%c%c%c%c' (0x%08x)\n", "/x\r.dpx", '\x1b', '[', '2', 'J',
         0x1b5b324au);
  SysLog("tab\tstays, DEL\x7f goes\n");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Can't identify file /x?.dpx - contains unknown ID: '?[2J' (0x1b5b324a)",
                                                   "tab\tstays, DEL? goes"}));
}

TEST(Log, ControlBytesFromFilesNeverReachStandardErrorRaw) {
  // A child process logs to its real standard error; the parent reads it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit, so it neither returns into the test runner nor flushes output
  // buffers copied from the parent.
  if (pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    SysLog("Can't identify file %s - contains unknown ID: '%c%c%c%c' (0x%08x)\n", "/x\n.dpx", '\x1b', '[', '2',
           'J', 0x1b5b324au);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now. Otherwise read would wait forever after the
  // child exits instead of returning 0.
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  // The newline inside the path turns into '?', while the one ending the message stays, so a file
  // name can't split an entry in two.
  EXPECT_EQ(out, "Can't identify file /x?.dpx - contains unknown ID: '?[2J' (0x1b5b324a)\n");
}
