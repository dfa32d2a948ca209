// Writing a file whole or not at all: the temporary file beside the target,
// what a commit, a discard and a clash leave behind, and the targets refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/OutputFile.h"
#include "support/TempDir.h"

namespace {

using fs_services::OutputFile;
using fs_services::Replace;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Hidden names are listed too, so a leftover temporary file makes a comparison fail. Sorting is
// needed because directory_iterator promises no order.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes at offset 0 whatever the descriptor's position. The return type must stay void for
// ASSERT_EQ to compile, and a failure ends this helper, not the test that called it.
void writeText(int fd, const std::string& text) {
  ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
}

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TEST(OutputFile, WritesBesideTheTargetUnderANameThatSaysWhatItIs) {
  TempDir dir;
  OutputFile out = OutputFile::create(dir.file("shot_.mov"));
  ASSERT_TRUE(out.isOpen()) << out.problem();
  // Both names have to be in one folder, since a rename can't cross file systems.
  EXPECT_EQ(fs_services::deletingLastPathComponent(out.temporaryPath()), dir.path());
  // rfind with position 0 is a prefix test: it can match only at the start, leaving the varying
  // end of the name unchecked.
  EXPECT_EQ(fs_services::lastPathComponent(out.temporaryPath()).rfind(".shot_.mov.seq2mov-partial-", 0), 0u);
  writeText(out.fd(), "movie");
  // Nothing under the final name until the file is whole.
  EXPECT_FALSE(std::filesystem::exists(dir.file("shot_.mov")));
  ASSERT_TRUE(out.commit()) << out.problem();
  EXPECT_EQ(readFile(dir.file("shot_.mov")), bytesOf("movie"));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"shot_.mov"});
  // The identity still answers after the commit, and shows that the file now at the target is the
  // very one that was written, not a copy.
  EXPECT_TRUE(fs_services::isFileWithIdentity(dir.file("shot_.mov"), out.device(), out.inode()));
}

TEST(OutputFile, ReplacesAFileKeepingItsPermissionsAndLeavesItAloneWhenDiscarded) {
  TempDir dir;
  const std::string target = dir.file("m.mov");
  writeFile(target, bytesOf("old movie"));
  // 0600 differs from the usual 0644, so a replacement that took default permissions would show up
  // in the mode check at the end.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  {
    // The inner block ends this object's life before the folder is inspected; its destructor is
    // what has to remove the temporary file.
    OutputFile out = OutputFile::create(target);
    ASSERT_TRUE(out.isOpen());
    EXPECT_TRUE(out.replacesFile());
    writeText(out.fd(), "half");
    // Dropped without a commit, as after a failure.
  }
  EXPECT_EQ(readFile(target), bytesOf("old movie"));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"m.mov"});

  OutputFile out = OutputFile::create(target);
  writeText(out.fd(), "new movie");
  ASSERT_TRUE(out.commit()) << out.problem();
  EXPECT_EQ(readFile(target), bytesOf("new movie"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"m.mov"});
}

// Private while written (its sources may be); placed with the bits its
// sources share, less the umask.
TEST(OutputFile, IsPrivateWhileWrittenAndPlacedNoMoreReadableThanItsSources) {
  TempDir dir;
  // The umask belongs to the whole process. Fixing it at 022 makes the expected modes independent
  // of the environment, and the old value is put back after the loop.
  const mode_t mask = ::umask(022);
  struct Case {
    std::vector<mode_t> sources;
    mode_t placed;
  };
  // The placed mode is what all sources allow, less the umask: 0644 and 0640 share 0640, and 0666
  // less 022 gives 0644. With no sources the result is 0644 too, and the execute bits of 0755 are
  // not passed on.
  const Case cases[] = {{{}, 0644}, {{0600}, 0600}, {{0644, 0640}, 0640}, {{0666}, 0644}, {{0755}, 0644}};
  for (const Case& c : cases) {
    const std::string target = dir.file("m" + std::to_string(c.sources.size()) + std::to_string(c.placed) + ".mov");
    OutputFile out = OutputFile::create(target);
    ASSERT_TRUE(out.isOpen()) << out.problem();
    struct stat st {};
    ASSERT_EQ(::stat(out.temporaryPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Limits add up, each call narrowing the mode further. The argument is a full st_mode with its
    // file type bits, as stat reports it.
    for (mode_t m : c.sources) out.limitModeTo(S_IFREG | m);
    writeText(out.fd(), "movie");
    ASSERT_TRUE(out.commit()) << out.problem();
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.placed) << target;
  }
  ::umask(mask);
}

TEST(OutputFile, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  TempDir dir;
  writeFile(dir.file("important.txt"), bytesOf("keep me"));
  // The link's text is relative, so it resolves to important.txt in the same folder, and writing
  // through the link would destroy that file.
  ASSERT_EQ(::symlink("important.txt", dir.file("m.mov").c_str()), 0);
  OutputFile out = OutputFile::create(dir.file("m.mov"));
  ASSERT_TRUE(out.isOpen()) << out.problem();
  writeText(out.fd(), "movie");
  ASSERT_TRUE(out.commit()) << out.problem();
  EXPECT_EQ(readFile(dir.file("important.txt")), bytesOf("keep me"));
  // is_symlink examines the name itself without following it, so this tells a replaced link from
  // one that still leads elsewhere.
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("m.mov")));
  EXPECT_EQ(readFile(dir.file("m.mov")), bytesOf("movie"));
}

TEST(OutputFile, RefusesTargetsThatAreNotRegularFilesBeforeWritingAnything) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir.file("sock");
  // sun_path is a small fixed array and strcpy checks nothing, so a long temporary folder name
  // must stop the test here.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Making a device node usually needs privileges, so this target is tried only where mknod
  // succeeds. Character device 1,3 is the null device on Linux.
  const bool device = ::mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (!device) std::cout << "[ note ] mknod not permitted here: the device target is not tried\n";

  struct Case {
    const char* name;
    const char* kind;
  };
  std::vector<Case> cases = {{"folder", "a folder"}, {"fifo", "a FIFO"}, {"sock", "a socket"}};
  if (device) cases.push_back({"null", "a device"});
  for (const Case& c : cases) {
    OutputFile out = OutputFile::create(dir.file(c.name));
    EXPECT_FALSE(out.isOpen()) << c.name;
    EXPECT_EQ(out.failure(), OutputFile::Failure::NotRegular) << c.name;
    EXPECT_EQ(out.problem(), dir.file(c.name) + " is " + c.kind + ", not a regular file");
  }
  ::close(sock);
  std::vector<std::string> expected = {"fifo", "folder", "sock"};
  // Keeps the list in the sorted order entries() returns: fifo, folder, null, sock.
  if (device) expected.insert(expected.begin() + 2, "null");
  EXPECT_EQ(entries(dir.path()), expected);
}

TEST(OutputFile, AnotherWriterAtTheSameTimeIsAClashAndItsFileSurvives) {
  TempDir dir;
  const std::string target = dir.file("m.mov");
  struct Case {
    const char* label;
    bool existedAtStart;
  };
  // The commit must notice both a target that appeared since create and one that was exchanged for
  // another file. In the second case a file exists at both moments, so checking for existence
  // alone would miss the change.
  for (const Case c : {Case{"nothing there at the start", false}, Case{"a file there at the start", true}}) {
    std::filesystem::remove(target);
    if (c.existedAtStart) writeFile(target, bytesOf("old"));
    OutputFile out = OutputFile::create(target);
    ASSERT_TRUE(out.isOpen()) << c.label;
    writeText(out.fd(), "ours");
    // The other run writes its own whole file and moves it into place.
    writeFile(dir.file("theirs"), bytesOf("theirs"));
    // rename puts a different file under the target's name, where writing into the old one would
    // have kept its inode.
    ASSERT_EQ(::rename(dir.file("theirs").c_str(), target.c_str()), 0);
    EXPECT_FALSE(out.commit()) << c.label;
    EXPECT_EQ(out.failure(), OutputFile::Failure::Clash) << c.label;
    EXPECT_NE(out.problem().find("another program"), std::string::npos) << out.problem();
    EXPECT_EQ(readFile(target), bytesOf("theirs")) << c.label;
    // The failed commit also has to clear away its own temporary file.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"m.mov"}) << c.label;
  }
}

TEST(OutputFile, OnlyIfAbsentKeepsWhatIsThere) {
  TempDir dir;
  const std::string target = dir.file("m.mov");
  writeFile(target, bytesOf("good movie"));
  OutputFile out = OutputFile::create(target);
  writeText(out.fd(), "partial movie");
  // An existing target doesn't stop create, as the write above shows; the refusal comes at the
  // commit. The failure is Exists, not Clash, because the file was there from the start.
  EXPECT_FALSE(out.commit(Replace::OnlyIfAbsent));
  EXPECT_EQ(out.failure(), OutputFile::Failure::Exists);
  EXPECT_EQ(readFile(target), bytesOf("good movie"));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"m.mov"});

  OutputFile fresh = OutputFile::create(dir.file("new.mov"));
  writeText(fresh.fd(), "partial movie");
  EXPECT_TRUE(fresh.commit(Replace::OnlyIfAbsent)) << fresh.problem();
  EXPECT_EQ(readFile(dir.file("new.mov")), bytesOf("partial movie"));
}

TEST(OutputFile, ALongestNameStillGetsATemporaryFile) {
  TempDir dir;
  // 255 bytes is the longest name common Linux file systems accept. Adding the leading dot and the
  // partial suffix to all of it would exceed that, so the temporary name can't contain the whole
  // target name.
  const std::string target = dir.file(std::string(255, 'n'));
  OutputFile out = OutputFile::create(target);
  ASSERT_TRUE(out.isOpen()) << out.problem();
  EXPECT_LE(fs_services::lastPathComponent(out.temporaryPath()).size(), 255u);
  writeText(out.fd(), "x");
  EXPECT_TRUE(out.commit()) << out.problem();
  EXPECT_EQ(readFile(target), bytesOf("x"));
}

// A run killed while writing leaves its temporary file; the next file made
// for that target removes it, and says so. A file another writer still holds
// (its lock taken) and the temporary files of other targets are left alone.
TEST(OutputFile, RemovesTheTemporaryFilesOfInterruptedRunsOfTheSameTarget) {
  TempDir dir;
  const std::string target = dir.file("m.mov");
  // Three near misses in naming: the first fits the target's temporary pattern exactly, the second
  // belongs to n.mov, and the third has extra text after the random part.
  const std::string abandoned = dir.file(".m.mov.seq2mov-partial-Ab12Cd");
  const std::string otherTarget = dir.file(".n.mov.seq2mov-partial-Ab12Cd");
  const std::string lookalike = dir.file(".m.mov.seq2mov-partial-Ab12Cd.bak");
  writeFile(abandoned, bytesOf("half a movie"));
  writeFile(otherTarget, bytesOf("half another movie"));
  writeFile(lookalike, bytesOf("someone's"));

  // Cleaning up happens inside create, before anything is written or committed.
  OutputFile live = OutputFile::create(target);
  ASSERT_TRUE(live.isOpen()) << live.problem();
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(otherTarget));
  EXPECT_TRUE(std::filesystem::exists(lookalike));

  // A second writer of the same target while the first one writes.
  {
    LogCapture log;
    // The first writer's file fits the pattern too, and is spared because its lock is held. This
    // second writer is dropped uncommitted at the end of the block, so the target stays unchanged
    // and the first can commit without a clash.
    OutputFile second = OutputFile::create(target);
    ASSERT_TRUE(second.isOpen()) << second.problem();
    EXPECT_TRUE(std::filesystem::exists(live.temporaryPath()));
    EXPECT_TRUE(log.lines().empty());
  }
  writeText(live.fd(), "movie");
  ASSERT_TRUE(live.commit()) << live.problem();
  EXPECT_EQ(readFile(target), bytesOf("movie"));

  writeFile(abandoned, bytesOf("half a movie"));
  // The capture has to exist before create is called, or the removal message would be missed.
  LogCapture log;
  OutputFile next = OutputFile::create(target);
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  ASSERT_EQ(log.lines().size(), 1u);
  // The size is that of the abandoned file: "half a movie" is 12 bytes.
  EXPECT_EQ(log.lines()[0], "Removed " + abandoned + ", left by an interrupted run (12 bytes)");
}

TEST(OutputFile, AMissingFolderIsNamedWithTheCause) {
  TempDir dir;
  OutputFile out = OutputFile::create(dir.file("gone/m.mov"));
  EXPECT_FALSE(out.isOpen());
  EXPECT_EQ(out.error(), ENOENT);
  // The message names the folder that couldn't be used, not the target, while error() keeps the
  // plain errno for callers that need to tell causes apart.
  EXPECT_EQ(out.problem(), "can't create a file in " + dir.file("gone") + ": no such file or directory");
  EXPECT_EQ(fileio::errnoText(ENOSPC), "no space left on device");
}

}  // namespace

namespace {

// Runs in signal context, so whatever discardAllUnfinished does must stay async-signal-safe: no
// memory allocation and no waiting for a lock the interrupted thread may hold.
void discardOnSignal(int) { OutputFile::discardAllUnfinished(); }

// raise returns only after the handler has run in this thread, so callers can inspect the folder
// immediately. The previous action is then restored.
void discardFromASignalHandler() {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = discardOnSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  ::raise(SIGUSR1);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

// A signal handler removes every file in the making, whichever thread made
// it, and leaves committed files and the files at the targets alone. Files
// made afterwards are tracked as before.
TEST(OutputFile, ASignalHandlerDiscardsEveryUnfinishedFile) {
  TempDir dir;
  writeFile(dir.file("old.mov"), bytesOf("old"));
  OutputFile done = OutputFile::create(dir.file("done.mov"));
  writeText(done.fd(), "done");
  ASSERT_TRUE(done.commit()) << done.problem();
  OutputFile replacing = OutputFile::create(dir.file("old.mov"));
  std::vector<OutputFile> others;
  // The objects are made on another thread but outlive it in the vector. Joining first makes
  // reading the vector and counting the files free of races.
  std::thread maker([&] {
    for (int i = 0; i < 3; ++i) others.push_back(OutputFile::create(dir.file("t" + std::to_string(i) + ".mov")));
  });
  maker.join();
  // Six entries: done.mov, old.mov, the temporary file meant to replace old.mov, and three for t0
  // to t2.
  ASSERT_EQ(entries(dir.path()).size(), 6u);

  discardFromASignalHandler();
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"done.mov", "old.mov"}));
  // The object survives the signal but its file is gone, so the commit must fail and leave the old
  // movie in place.
  EXPECT_FALSE(replacing.commit());
  EXPECT_EQ(readFile(dir.file("old.mov")), bytesOf("old"));

  // A file committed before the signal keeps its name; one made after it
  // and still unfinished goes.
  others.clear();
  // Starts a second round after the first discard, to show that the handler's list still takes new
  // files and that a commit takes a file off it.
  OutputFile kept = OutputFile::create(dir.file("kept.mov"));
  OutputFile unfinished = OutputFile::create(dir.file("unfinished.mov"));
  writeText(kept.fd(), "kept");
  ASSERT_TRUE(kept.commit()) << kept.problem();
  discardFromASignalHandler();
  // The object for unfinished.mov is still alive here, so it was the handler and not a destructor
  // that removed its file.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"done.mov", "kept.mov", "old.mov"}));
}

}  // namespace
