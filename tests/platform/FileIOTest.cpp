// The file primitive: regular files only (never blocking on a FIFO), whole
// transfers, and the status each failure maps to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/FileIO.h"
#include "support/TempDir.h"

using namespace fileio;

TEST(FileIO, OpenForReadingTakesRegularFilesOnlyAndNeverBlocks) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("a"), {1, 2, 3, 4, 5});
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(dir.file("a").c_str(), dir.file("link").c_str()), 0);

  const auto start = std::chrono::steady_clock::now();
  const OpenedFile fifo = openForReading(dir.file("fifo"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // no writer: an ordinary open hangs
  EXPECT_EQ(fifo.status, notAFileErr);
  EXPECT_FALSE(fifo.fd.valid());
  EXPECT_EQ(openForReading(dir.path()).status, notAFileErr);
  EXPECT_EQ(openForReading("/dev/null").status, notAFileErr);
  // Read-write on a folder fails in the open itself (EISDIR).
  EXPECT_EQ(openForReading(dir.path(), true).error, EISDIR);
  const OpenedFile missing = openForReading(dir.file("none"));
  EXPECT_EQ(missing.status, fnfErr);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_EQ(describeOpenFailure(fifo), "not a regular file");
  // Worded as every other message words an errno: lower-case, mid-sentence.
  EXPECT_EQ(describeOpenFailure(missing), "no such file or directory");

  for (const char* name : {"a", "link"}) {
    const OpenedFile f = openForReading(dir.file(name));
    ASSERT_TRUE(f) << name;
    EXPECT_EQ(f.size(), 5u);
    // Read whole whatever O_NONBLOCK (kept: a regular file's reads ignore it).
    uint8_t got[5] = {};
    EXPECT_EQ(readAll(f.fd.get(), 0, got, sizeof got), noErr);
    EXPECT_EQ(got[4], 5);
    // Opened for writing too: blocking again once open.
    const OpenedFile w = openForReading(dir.file(name), true);
    ASSERT_TRUE(w) << name;
    EXPECT_EQ(::fcntl(w.fd.get(), F_GETFL) & O_NONBLOCK, 0);
  }
}

TEST(FileIO, WholeTransfersAndTheEndOfTheFile) {
  testsupport::TempDir dir;
  UniqueFd fd(::open(dir.file("f").c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_TRUE(fd);
  std::vector<uint8_t> data(3 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(writeAll(fd.get(), 10, data.data(), data.size()), noErr);

  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(readAll(fd.get(), 10, back.data(), back.size()), noErr);
  EXPECT_EQ(back, data);
  // Past the end: eofErr, and readUpTo tells how much there was.
  EXPECT_EQ(readAll(fd.get(), 12, back.data(), back.size()), eofErr);
  size_t got = 0;
  EXPECT_EQ(readUpTo(fd.get(), 12, back.data(), back.size(), &got), noErr);
  EXPECT_EQ(got, data.size() - 2);

  const int raw = fd.get();
  EXPECT_TRUE(fd.close());
  EXPECT_FALSE(fd.valid());
  EXPECT_EQ(readAll(raw, 0, back.data(), 1), ioErr);  // EBADF
  EXPECT_EQ(writeAll(raw, 0, data.data(), 1), ioErr);
}

TEST(FileIO, UniqueFdClosesWhatItOwns) {
  int raw = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed with its owner
  raw = ::open("/dev/null", O_RDONLY);
  UniqueFd c(raw);
  EXPECT_EQ(c.release(), raw);
  EXPECT_NE(::fcntl(raw, F_GETFD), -1);  // released: still open
  ::close(raw);
}

TEST(FileIO, ErrnoStatusTable) {
  const struct {
    int err;
    OSErr status;
  } cases[] = {{ENOSPC, dskFulErr}, {EDQUOT, dskFulErr}, {EFBIG, dskFulErr}, {ENOENT, fnfErr},
               {ENOTDIR, fnfErr},   {EACCES, wrPermErr}, {EROFS, wrPermErr}, {ENOMEM, memFullErr},
               {EIO, ioErr},        {EBADF, ioErr}};
  for (const auto& c : cases) EXPECT_EQ(StatusFromErrno(c.err), c.status) << c.err;
}
