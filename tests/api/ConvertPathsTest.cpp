// The conversion front door as a client uses it: the options dictionary's
// keys read as a request and written back, the batch call with its
// per-call log, stop request and outcomes. Movies are checked with ffprobe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "seq2mov/seq2mov.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

using testsupport::TempDir;

namespace {

namespace key = seq2mov::optionkey;

// What the keys ask, field by field, for a table of cases.
std::string describe(const seq2mov::ConvertOptions& o) {
  // A string that is set is shown in quotes and an unset one as a bare dash, so that an empty
  // string and no string at all look different in the comparison.
  const auto text = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : std::string("-"); };
  const auto number = [](const std::optional<int64_t>& n) { return n ? std::to_string(*n) : std::string("-"); };
  // The enums are shown as their numbers, so a value without a name still prints. The table tests
  // compare these texts alone: a field of the options that is not added here would go unchecked by
  // them.
  return "dir=" + text(o.outputDirectory) + " movie=" + std::to_string(static_cast<int>(o.movieNaming)) + "/" +
         text(o.movieName) + " reel=" + std::to_string(static_cast<int>(o.reelNaming)) + "/" + text(o.reelName) +
         " codec=" + std::to_string(static_cast<int>(o.codec)) + " rate=" +
         std::to_string(static_cast<int>(o.frameRate)) + " ref=" + std::to_string(o.reference) +
         " tag=" + std::to_string(o.colorRangeTag) + " in=" + number(o.inFrame) + " out=" + number(o.outFrame) +
         " tc=" + text(o.startTimecode) + " keep=" + std::to_string(o.keepExistingMovie) +
         " strict=" + std::to_string(o.strict) +
         " sums=" + (o.checksums ? std::to_string(static_cast<int>(*o.checksums)) : "-") +
         " flush=" + std::to_string(o.flushToDisk) + " sub=" + std::to_string(o.searchSubfolders) +
         " jobs=" + std::to_string(o.jobs);
}

TEST(OptionKeys, ReadAsTheActionReadsThemAndWrittenBack) {
  seq2mov::ConvertOptions defaults;
  seq2mov::ConvertOptions untitled;  // every key absent
  // An absent number reads as 0, and naming 0 is the custom name. As no custom name is given
  // either, the movie and the reel come out as "untitled", unlike the defaults, which name them
  // from the frames.
  untitled.movieNaming = seq2mov::Naming::custom;
  untitled.reelNaming = seq2mov::Naming::custom;
  untitled.frameRate = seq2mov::FrameRate::Fps14_985;
  untitled.outputDirectory = std::nullopt;

  struct Case {
    const char* what;
    seq2mov::OptionKeys keys;
    seq2mov::ConvertOptions expected;
  };
  std::vector<Case> cases;
  cases.push_back({"the bundle's defaults read as the default request", seq2mov::defaultOptionKeys(), defaults});
  cases.push_back({"no key at all", {}, untitled});
  {
    seq2mov::ConvertOptions o = untitled;
    // The "~" is kept as written: reading the keys doesn't expand it.
    o.outputDirectory = "~/movies";
    cases.push_back({"fileLocation 0 with a folder", {{key::fileLocation, 0.0}, {key::targetDirectory, std::string("~/movies")}}, o});
  }
  cases.push_back({"fileLocation other than 0 is beside, whatever the folder",
                   {{key::fileLocation, 7.0}, {key::targetDirectory, std::string("/x")}}, untitled});
  {
    seq2mov::ConvertOptions o = untitled;
    // The keys use the naming numbers of the action: 5 is the folder above the frame's own, 3 the
    // file name. The custom name "x" is dropped on reading, as the expected request leaves
    // movieName unset.
    o.movieNaming = seq2mov::Naming::parent;
    o.reelNaming = seq2mov::Naming::file;
    cases.push_back({"naming numbers; a custom name unused by them",
                     {{key::fileName, 5.0}, {key::customFileName, std::string("x")}, {key::sourceID, 3.0}}, o});
  }
  {
    seq2mov::ConvertOptions o = untitled;
    // The two rows' numbers, -1 and 9, lie on either side of the derived namings 2 to 5, and both
    // fall back to the custom name.
    o.movieName = "Promo";
    o.reelName = "A001";
    cases.push_back({"any other number is the custom name",
                     {{key::fileName, -1.0}, {key::customFileName, std::string("Promo")}, {key::sourceID, 9.0},
                      {key::customSourceID, std::string("A001")}},
                     o});
  }
  {
    seq2mov::ConvertOptions o = untitled;
    // Traced: codecChoice 3 is not 0 and so reads as R10g, the text "yes" as true, the text "5" as
    // rate index 5 (29.97 drop-frame), and the bool true as the number 1.
    o.codec = seq2mov::Codec::R10g;
    o.reference = true;
    o.frameRate = seq2mov::FrameRate::Fps29_97DropFrame;
    o.colorRangeTag = 1;
    cases.push_back({"values of other types read as the dictionary reads them",
                     {{key::codecChoice, 3.0}, {key::isSelfContained, std::string("yes")},
                      {key::frameRate, std::string("5")}, {key::colorRangeTag, true}},
                     o});
  }
  cases.push_back({"a rate outside the table is its first row", {{key::frameRate, 11.0}}, untitled});
  {
    seq2mov::ConvertOptions o = untitled;
    o.inFrame = 1001;
    o.outFrame = 1010;
    o.startTimecode = "01:00:00;02";
    o.keepExistingMovie = true;
    o.strict = true;
    o.checksums = seq2mov::Checksum::xxh128;
    // The key is noSync and the field flushToDisk, so the sense is turned round: a true key gives
    // a false field.
    o.flushToDisk = false;
    o.searchSubfolders = true;
    o.jobs = 0;
    cases.push_back({"the keys beyond the bundle's own",
                     {{key::inFrame, 1001.0}, {key::outFrame, 1010.0}, {key::startTimecode, std::string("01:00:00;02")},
                      {key::keepExistingMovies, true}, {key::strictSequences, 1.0},
                      {key::frameChecksums, std::string("xxh128")}, {key::noSync, true},
                      {key::searchSubfolders, true}, {key::jobCount, 0.0}},
                     o});
  }
  cases.push_back({"an empty timecode or checksum asks for none",
                   {{key::startTimecode, std::string()}, {key::frameChecksums, std::string()}}, untitled});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seq2mov::ConvertOptions read;
    read.jobs = 99;  // every field is set from the keys, none kept
    ASSERT_TRUE(seq2mov::readOptionKeys(c.keys, read).ok());
    EXPECT_EQ(describe(read), describe(c.expected));
    // Written back, the keys read as the same request.
    seq2mov::ConvertOptions again;
    // The requests are compared, not the keys, because writing back settles on one form: a
    // codecChoice of 3 returns as 1, and the text "5" as the number 5.
    ASSERT_TRUE(seq2mov::readOptionKeys(seq2mov::optionKeysFor(read), again).ok());
    EXPECT_EQ(describe(again), describe(read));
  }
}

TEST(OptionKeys, RequestsWrittenAsKeys) {
  seq2mov::ConvertOptions o;
  o.outputDirectory = "/movies";
  // The movie's naming is left at its default, yet fileName is expected as 0: giving a name is
  // enough to ask for the custom one. The reel has a naming and no name, so its number 4 is
  // written.
  o.movieName = "Promo";
  o.reelNaming = seq2mov::Naming::folder;
  o.codec = seq2mov::Codec::R10g;
  o.reference = true;
  o.frameRate = seq2mov::FrameRate::Fps25;
  o.checksums = seq2mov::Checksum::md5;
  o.flushToDisk = false;
  const seq2mov::OptionKeys k = seq2mov::optionKeysFor(o);
  // Options that are unset or false are written out too, so that the keys replace whatever a
  // dictionary held before. inFrame and outFrame are the exception: unset, they are absent from
  // the map.
  const seq2mov::OptionKeys expected = {
      {key::fileLocation, 0.0},        {key::targetDirectory, std::string("/movies")},
      {key::fileName, 0.0},            {key::customFileName, std::string("Promo")},
      {key::sourceID, 4.0},            {key::customSourceID, std::string()},
      {key::codecChoice, 1.0},         {key::isSelfContained, true},
      {key::frameRate, 4.0},           {key::colorRangeTag, 0.0},
      {key::startTimecode, std::string()}, {key::keepExistingMovies, false}, {key::searchSubfolders, false},
      {key::jobCount, 1.0},            {key::frameChecksums, std::string("md5")},
      {key::strictSequences, false},   {key::noSync, true}};
  EXPECT_EQ(k, expected);
}

TEST(OptionKeys, AChecksumOfNoKnownNameIsRefusedAndTheRestRead) {
  seq2mov::ConvertOptions o;
  // The bad key doesn't end the reading: the rate beside it still arrives in o. A caller therefore
  // has to look at the status, since the filled-in options alone don't show that a checksum
  // request was dropped.
  const seq2mov::Status s =
      seq2mov::readOptionKeys({{key::frameChecksums, std::string("crc")}, {key::frameRate, 4.0}}, o);
  EXPECT_EQ(s.error(), seq2mov::Errc::badArgument);
  EXPECT_EQ(s.message, "frameChecksums must be md5 or xxh128, not \"crc\"");
  EXPECT_FALSE(o.checksums.has_value());
  EXPECT_EQ(o.frameRate, seq2mov::FrameRate::Fps25);
}

TEST(OptionKeys, FrameRateNames) {
  EXPECT_EQ(seq2mov::frameRateName(seq2mov::FrameRate::Fps29_97DropFrame), "29.97df");
  EXPECT_EQ(seq2mov::frameRateNamed("23.976"), seq2mov::FrameRate::Fps23_976);
  // The name has to match in full; "23" is not taken as short for "23.976".
  EXPECT_FALSE(seq2mov::frameRateNamed("23").has_value());
  // A number that is no row of the table gives an empty name, so a caller can pass an unchecked
  // value.
  EXPECT_EQ(seq2mov::frameRateName(static_cast<seq2mov::FrameRate>(11)), "");
}

TEST(Validate, RefusesWhatCantBeDoneAsAsked) {
  // Each row changes a default request, so that the message found can come from that one change.
  struct Case {
    std::function<void(seq2mov::ConvertOptions&)> set;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {[](seq2mov::ConvertOptions&) {}, ""},
      {[](seq2mov::ConvertOptions& o) { o.frameRate = static_cast<seq2mov::FrameRate>(11); }, "outside the table"},
      {[](seq2mov::ConvertOptions& o) { o.jobs = -1; }, "jobCount must be 0 (one per processor) or more"},
      {[](seq2mov::ConvertOptions& o) { o.jobs = 0; }, ""},
      {[](seq2mov::ConvertOptions& o) { o.movieName = "../../x"; }, "holds a '/'; give a name, not a path"},
      {[](seq2mov::ConvertOptions& o) { o.reelName = "A/B"; }, ""},
      {[](seq2mov::ConvertOptions& o) {
         // Both ends are valid by themselves; it is their order that is refused, since no frame
         // can be numbered from 5 up to 1.
         o.inFrame = 5;
         o.outFrame = 1;
       },
       "the in frame 5 comes after the out frame 1"},
      {[](seq2mov::ConvertOptions& o) { o.startTimecode = "01:00:00;02"; }, "drop-frame timecode (\";\") needs"},
      {[](seq2mov::ConvertOptions& o) {
         // The same timecode as in the row before, which is refused at the default rate. The ";"
         // marks drop-frame counting, which 29.97 has, so here it is accepted.
         o.frameRate = seq2mov::FrameRate::Fps29_97;
         o.startTimecode = "01:00:00;02";
       },
       ""},
  };
  for (const Case& c : cases) {
    seq2mov::ConvertOptions o;
    c.set(o);
    const seq2mov::Status s = seq2mov::validate(o);
    // Accepted rows need their own branch: searching a message for an empty fragment would succeed
    // whatever the message said.
    if (c.message.empty()) {
      EXPECT_TRUE(s.ok()) << s.message;
    } else {
      EXPECT_EQ(s.error(), seq2mov::Errc::badArgument) << c.message;
      EXPECT_NE(s.message.find(c.message), std::string::npos) << s.message;
    }
  }
}

class ConvertPaths : public ::testing::Test {
 protected:
  TempDir dir;
};

// Four reels whose sequences share the name "shot." go into one folder:
// the first makes the movie; the others are refused, each saying whose
// movie the path is, and the movie holds the first reel's frames.
TEST_F(ConvertPaths, SequencesOfOneNameIntoOneFolderMakeOneMovieAndRefuseTheRest) {
  std::vector<std::string> reels;
  for (int r = 1; r <= 4; ++r) {
    reels.push_back(dir.file("job/reel" + std::to_string(r)));
    // The reels get 3, 4, 5 and 6 frames, so the frame count of the finished movie tells which
    // reel it was made from.
    testsupport::writeDpxSequence(reels.back(), "shot", 2 + r);
  }
  std::filesystem::create_directories(dir.file("out"));
  seq2mov::ConvertOptions o;
  o.outputDirectory = dir.file("out");
  std::vector<std::string> finished;
  seq2mov::ConvertCallbacks callbacks;
  callbacks.sequenceFinished = [&finished](const seq2mov::ConvertResult& r) {
    finished.push_back(r.startFrame + (r.status ? " ok" : " failed"));
  };
  // The subfolder search is switched on in a copy, because o is used again below with the four
  // reel folders given directly.
  const seq2mov::ConversionReport report = seq2mov::convertPaths({dir.file("job")}, [&] {
    seq2mov::ConvertOptions recursive = o;
    recursive.searchSubfolders = true;
    return recursive;
  }(), callbacks);

  EXPECT_FALSE(report.ok());
  ASSERT_EQ(report.sequences.size(), 4u);
  const std::string movie = dir.file("out/shot_.mov");
  EXPECT_TRUE(report.sequences[0].status.ok()) << report.sequences[0].status.message;
  EXPECT_TRUE(report.sequences[0].listed);
  EXPECT_EQ(report.sequences[0].moviePath, movie);
  // The refusals name the first reel's start frame, not the sequence just before them, so a user
  // can trace the movie to its source. They are not listed, which keeps the path from appearing
  // four times.
  for (size_t i = 1; i < 4; ++i) {
    const seq2mov::ConvertResult& r = report.sequences[i];
    EXPECT_EQ(r.status.error(), seq2mov::Errc::fileExists);
    EXPECT_EQ(r.status.message, movie + ": is the movie of " + reels[0] + "/shot.0001.dpx, made earlier in this run; " +
                                    r.startFrame + " is not converted");
    EXPECT_FALSE(r.listed);
  }
  EXPECT_EQ(testsupport::probeVideoFrameCount(movie), 3);
  EXPECT_EQ(finished.size(), 4u);
  EXPECT_EQ(finished[0], reels[0] + "/shot.0001.dpx ok");

  // The same with the paths given one by one, and with several jobs.
  std::filesystem::remove(movie);
  o.jobs = 3;
  // Three jobs now compete for one path. No callback is passed, so the vector filled above is not
  // touched from here.
  const seq2mov::ConversionReport parallel = seq2mov::convertPaths(reels, o);
  ASSERT_EQ(parallel.sequences.size(), 4u);
  int made = 0;
  for (const seq2mov::ConvertResult& r : parallel.sequences) made += r.status.ok() ? 1 : 0;
  EXPECT_EQ(made, 1);
  // The winner is the first in input order and not whichever job happens to be quickest, so the
  // result is the same as with one job.
  EXPECT_TRUE(parallel.sequences[0].status.ok()) << parallel.sequences[0].status.message;
  EXPECT_EQ(testsupport::probeVideoFrameCount(movie), 3);
}

TEST_F(ConvertPaths, ReportsPathsWithoutSequenceAndRefusedOptions) {
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s", 2);
  std::filesystem::create_directories(dir.file("empty"));
  // The frame converts without trouble, but the report as a whole is not ok, because one of the
  // paths had no sequence.
  const seq2mov::ConversionReport r = seq2mov::convertPaths({dir.file("empty"), frames[0]});
  EXPECT_FALSE(r.ok());
  ASSERT_EQ(r.withoutSequence.size(), 1u);
  EXPECT_EQ(r.withoutSequence[0].message(),
            dir.file("empty") + ": no DPX or Cineon frame sequence found (the folder is empty)");
  ASSERT_EQ(r.sequences.size(), 1u);
  EXPECT_TRUE(r.sequences[0].status.ok()) << r.sequences[0].status.message;

  seq2mov::ConvertOptions bad;
  bad.jobs = -2;
  // Options are checked before any path is converted. The refusal is in the report's own status,
  // and there is no entry for a sequence to carry it.
  const seq2mov::ConversionReport refused = seq2mov::convertPaths({frames[0]}, bad);
  EXPECT_EQ(refused.status.error(), seq2mov::Errc::badArgument);
  EXPECT_TRUE(refused.sequences.empty());
  EXPECT_FALSE(refused.ok());
}

// A stop requested before the call converts nothing; one requested from
// another thread while a frame is being added finishes that movie with the
// frames so far (ffprobe plays it) and starts no other sequence.
TEST_F(ConvertPaths, StopRequestBeforeTheCallAndFromAnotherThreadDuringIt) {
  const auto a = testsupport::writeDpxSequence(dir.file("a"), "a", 10);
  const auto b = testsupport::writeDpxSequence(dir.file("b"), "b", 3);

  seq2mov::StopRequest early;
  early.requestStop();
  seq2mov::ConvertCallbacks before;
  before.stop = &early;
  // The request is looked at before the first sequence begins, so neither folder gets a movie, not
  // even a short one.
  const seq2mov::ConversionReport none = seq2mov::convertPaths({a[0], b[0]}, {}, before);
  EXPECT_TRUE(none.stopped);
  EXPECT_TRUE(none.sequences.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("a/a_.mov")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("b/b_.mov")));

  // The callback holds the conversion at frame 4 until the other thread
  // has asked it to stop.
  seq2mov::StopRequest stop;
  std::mutex m;
  std::condition_variable cv;
  bool atFrame4 = false;
  std::thread stopper([&] {
    std::unique_lock lock(m);
    // Waiting on the flag and not on the bare signal matters: if the conversion gets to frame 4
    // before this thread waits, the signal has passed but the flag is still set.
    cv.wait(lock, [&] { return atFrame4; });
    // Made while holding the mutex, so it can't fall between the callback's check of the request
    // and its going to sleep, which would leave the callback waiting for a signal already sent.
    stop.requestStop();
    cv.notify_all();
  });
  seq2mov::ConvertCallbacks during;
  during.stop = &stop;
  during.progress = [&](const seq2mov::Progress& p) {
    // Four frames are in and the fifth is about to be added. The stop asked for here takes effect
    // after that frame, so the movie ends with 5.
    if (p.sequence == 1 && p.framesDone == 4 && !p.finished) {
      std::unique_lock lock(m);
      atFrame4 = true;
      cv.notify_all();
      // The wait lets go of the mutex, which the other thread needs in order to wake and make its
      // request.
      cv.wait(lock, [&] { return stop.stopRequested(); });
    }
    return true;
  };
  const seq2mov::ConversionReport r = seq2mov::convertPaths({a[0], b[0]}, {}, during);
  // Joined before the first fatal check: returning from the test with the thread still joinable
  // would end the whole process.
  stopper.join();
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.sequencesNotStarted, 1);
  ASSERT_EQ(r.sequences.size(), 1u);
  const seq2mov::ConvertResult& s = r.sequences[0];
  EXPECT_TRUE(s.stopped);
  // The stopped movie is listed, as it was written and can be played, while its status still
  // reports the frames it lacks.
  EXPECT_TRUE(s.listed);
  EXPECT_EQ(s.framesInMovie, 5);
  EXPECT_EQ(s.status.message, dir.file("a/a_.mov") + ": stopped with 5 of 10 frames (the sequence of " + a[0] + ")");
  EXPECT_EQ(testsupport::probeVideoFrameCount(s.moviePath), 5);
  EXPECT_FALSE(std::filesystem::exists(dir.file("b/b_.mov")));
}

// The call's log gets the lines of its own work, from its job threads too;
// the process-wide handler gets none of them.
TEST_F(ConvertPaths, TheCallsLogGetsItsLinesAndTheProcessWideHandlerNone) {
  const auto a = testsupport::writeDpxSequence(dir.file("a"), "a", 2);
  const auto b = testsupport::writeDpxSequence(dir.file("b"), "b", 2);
  std::mutex m;
  std::vector<std::string> processWide;
  // This handler belongs to the process and may be reached from job threads, hence the lock around
  // its list.
  seq2mov::setLogHandler([&](const std::string& line) {
    std::lock_guard lock(m);
    processWide.push_back(line);
  });
  for (const int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    std::vector<std::string> own;
    seq2mov::ConvertOptions o;
    o.reelName = "R1";  // frames without a timecode: each sequence logs that the reel is not stored
    o.jobs = jobs;
    o.checksums = seq2mov::Checksum::md5;
    seq2mov::ConvertCallbacks callbacks;
    callbacks.log = [&own](const std::string& line) { own.push_back(line); };
    const seq2mov::ConversionReport r = seq2mov::convertPaths({a[0], b[0]}, o, callbacks);
    EXPECT_TRUE(r.ok());
    int reelLines = 0;
    // Adds 1 for each line that holds the text, as the comparison gives a bool.
    for (const std::string& line : own) reelLines += line.find("reel name \"R1\" is not stored") != std::string::npos;
    // One line for each of the two sequences. With two jobs this shows that lines logged on the
    // job threads find their way to the log of the call that started them.
    EXPECT_EQ(reelLines, 2);
  }
  // The handler refers to locals of this test and has to go before they do. The checks above are
  // non-fatal, so a failed one can't return early and skip this.
  seq2mov::setLogHandler(nullptr);
  // The text after << is evaluated on failure alone, when the list has a first line to show.
  EXPECT_TRUE(processWide.empty()) << processWide.front();
}

// The call as a whole: one job at a time reports each sequence as it starts
// and ends; several report what runs, and every sequence ends counted with
// the share done at 100.
TEST_F(ConvertPaths, TheRunAsAWhole) {
  std::vector<std::string> paths;
  for (const char* name : {"a", "b", "c"}) paths.push_back(testsupport::writeDpxSequence(dir.file(name), name, 3)[0]);
  for (const int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    seq2mov::ConvertOptions o;
    o.jobs = jobs;
    std::vector<seq2mov::RunProgress> runs;
    seq2mov::ConvertCallbacks callbacks;
    callbacks.runProgress = [&runs](const seq2mov::RunProgress& p) { runs.push_back(p); };
    const seq2mov::ConversionReport r = seq2mov::convertPaths(paths, o, callbacks);
    EXPECT_TRUE(r.ok());
    ASSERT_FALSE(runs.empty());
    // These hold for each report and not just the last: the total is fixed from the start, and no
    // more sequences run at once than there are jobs.
    for (const seq2mov::RunProgress& p : runs) {
      EXPECT_EQ(p.sequences, 3);
      EXPECT_EQ(p.jobs, jobs);
      EXPECT_LE(p.running.size(), static_cast<size_t>(jobs));
    }
    EXPECT_EQ(runs.back().finished, 3);
    EXPECT_TRUE(runs.back().running.empty());
    EXPECT_DOUBLE_EQ(runs.back().percentDone, 100.0);
    // With one job the order of reports is fixed and can be compared in full. With two it depends
    // on which sequence ends first, so the limits and the final state above are what can be
    // checked.
    if (jobs == 1) {
      std::vector<std::string> seen;
      for (const seq2mov::RunProgress& p : runs) {
        seen.push_back(std::to_string(p.finished) + (p.running.empty() ? "" : " " + p.running.front()));
      }
      // Two reports for each of the three sequences, one at its start with the number finished
      // before it, one at its end with nothing running. Progress within a sequence adds none, so
      // the list has exactly six.
      EXPECT_EQ(seen, (std::vector<std::string>{"0 " + paths[0], "1", "1 " + paths[1], "2", "2 " + paths[2], "3"}));
    }
  }
}

}  // namespace
