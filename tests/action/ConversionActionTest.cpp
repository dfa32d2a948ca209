// The action's run with real frames and the real translator: gathering,
// options, progress, stop requests and the output list. Movies are checked
// with ffprobe, which we did not write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "action/ConversionAction.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

using testsupport::TempDir;

namespace {

using testsupport::writeDpxSequence;

// Runs the action on small DPX sequences written into a temporary folder, then compares what the
// run leaves behind: the returned movie list, the option values it published, the panel's text
// fields, the log and the run report. The fixture gives each of its tests a fresh folder and
// action. Observers are registered before runWithInput, since the progress and field texts
// compared are those set while it runs. The report is read after the run, and a later run on the
// same action starts it afresh. Two tables stand apart and convert nothing: one for the names a
// path gives, one for the status of an outcome.
nlohmann::json probeVideo(const std::string& movie) {
  return testsupport::probeVideoStream(movie, "stream=codec_tag_string,nb_frames,r_frame_rate,width,height");
}

int probeFrameCount(const std::string& movie) { return testsupport::probeVideoFrameCount(movie); }

// An action as the host makes it, with every option taken from the table
// given (none: the bundle's defaults).
class ActionTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works on an action that
  // was not initialised.
  void SetUp() override { ASSERT_TRUE(action.initWithDefinition(ConversionAction::definition(), false)); }

  // The cast gives null when the tag belongs to no text field, and the tests dereference the
  // result unchecked. A tag passed here has to name a text field of the panel.
  host::TextField* field(int32_t tag) { return dynamic_cast<host::TextField*>(action.view()->viewWithTag(tag)); }

  // Calls fn for every set of key, with the number stored.
  void onNumber(const std::string& key, std::function<void(double)> fn) {
    // key and fn are captured by value because the observer outlives this call. Whatever fn itself
    // captures by reference must last until the final run of the test has ended.
    action.parameters().addObserver([key, fn](const std::string& k, const host::OptionValue& v) {
      if (k != key) return;
      // A value stored under the key with another type is passed over without a failure. It would
      // show up as a missing entry in the list the test compares.
      if (const double* d = std::get_if<double>(&v)) fn(*d);
    });
  }

  // Members are destroyed in reverse order, so the action goes first, while the folder its movies
  // lie in is still there.
  TempDir dir;
  ConversionAction action;
};

TEST(ActionNaming, ConventionsTable) {
  // An absent custom name and an empty one are separate inputs here, and the table expects
  // "untitled" for both. The path is optional too, as a convention can be asked for before there
  // is a frame.
  struct Case {
    int32_t convention;
    std::optional<std::string> path;
    std::optional<std::string> custom;
    std::string expected;
  };
  const std::string frame = "/Volumes/Scans/reel1/shot.0001.dpx";
  // Numbers 2 to 5 derive the name from the path, and other numbers take the custom name. For 2,
  // "shot.0001.dpx" loses its extension to give "shot.0001" and then its trailing digits to give
  // "shot."; 3 stops after the first step. 4 is the folder holding the frame, 5 the folder above
  // that. When nothing is left, as for "0001.dpx" under 2, the name is "untitled".
  const Case cases[] = {
      {2, frame, std::nullopt, "shot."},
      {3, frame, std::nullopt, "shot.0001"},
      {4, frame, std::nullopt, "reel1"},
      {5, frame, std::nullopt, "Scans"},
      {0, frame, "Promo", "Promo"},
      {1, frame, std::nullopt, "untitled"},
      {-1, frame, "Neg", "Neg"},
      {6, frame, "Six", "Six"},
      {0, frame, "", "untitled"},
      {2, "/x/shot_0001.dpx", std::nullopt, "shot_"},
      {3, "/x/shot_0001.dpx", std::nullopt, "shot_0001"},
      {2, "/x/0001.dpx", std::nullopt, "untitled"},
      // Decimal digits of other scripts end a sequence name too.
      {2, "/x/take\u0661\u0662.dpx", std::nullopt, "take"},
      {2, "/x/take\uFF11\uFF12.dpx", std::nullopt, "take"},
      // Digits inside the name stay; only the trailing run goes.
      {2, "/x/a1b22.dpx", std::nullopt, "a1b"},
      // A leading dot is no extension.
      {3, "/x/.hidden", std::nullopt, ".hidden"},
      {2, std::nullopt, std::nullopt, "untitled"},
      {3, std::nullopt, std::nullopt, "untitled"},
      {4, std::nullopt, std::nullopt, "untitled"},
      {5, std::nullopt, std::nullopt, "untitled"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConversionAction::getStringForNamingConvention(c.convention, c.path, c.custom), c.expected)
        << "convention " << c.convention << " path " << c.path.value_or("(none)");
  }
}

TEST_F(ActionTest, ProgressOf101FramesCountsWholePercentsThenEndsAtZeroHidden) {
  // With 101 frames there are 100 steps from first to last, so frame i stands at exactly i percent
  // and the expected values are whole numbers.
  const auto frames = writeDpxSequence(dir.file("seq"), "shot", 101);
  std::vector<double> reported;
  std::vector<bool> visibility;
  onNumber(kCurrFileProgressKey, [&](double d) { reported.push_back(d); });
  // std::get throws if the value is not a bool, so this also requires the visibility to be stored
  // as one.
  action.parameters().addObserver([&](const std::string& k, const host::OptionValue& v) {
    if (k == kProgressVisibleKey) visibility.push_back(std::get<bool>(v));
  });

  // The input is a frame from the middle. The movie is still expected to hold 101 frames, so one
  // frame stands for its whole sequence and not for the part from there on.
  const host::ActionOutput out = action.runWithInput(frames[40], nullptr, nullptr);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 1u);

  // Fatal, because the loop below indexes up to 100 and would read past the end of a shorter list.
  ASSERT_EQ(reported.size(), 102u);  // one per frame, then the closing 0
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(reported[static_cast<size_t>(i)], static_cast<double>(i));
  EXPECT_EQ(reported.back(), 0.0);
  // The closing 0 is also what stays stored after the run, so the panel's bar is back at its start
  // for the next one.
  EXPECT_EQ(action.parameters().doubleValue(kCurrFileProgressKey), 0.0);
  EXPECT_EQ(visibility, (std::vector<bool>{true, false}));
  EXPECT_FALSE(action.parameters().boolValue(kProgressVisibleKey));
  EXPECT_EQ(probeFrameCount(out->front()), 101);
}

TEST_F(ActionTest, ProgressOfFourFramesIsInFullPrecision) {
  const auto frames = writeDpxSequence(dir.path(), "f", 4);
  std::vector<double> reported;
  onNumber(kCurrFileProgressKey, [&](double d) { reported.push_back(d); });
  action.runWithInput(frames[0], nullptr, nullptr);
  // Four frames make three steps: frame 1 is at 100/3 and frame 2 at 200/3. The doubles are
  // compared exactly, so rounding to whole percents, or a calculation that differs in the last
  // bit, fails the test.
  const std::vector<double> expected = {0.0, 100.0 / 3.0, 200.0 / 3.0, 100.0, 0.0};
  EXPECT_EQ(reported, expected);
}

TEST_F(ActionTest, SingleFrameSequenceShowsAsComplete) {
  const auto frames = writeDpxSequence(dir.path(), "one", 1);
  std::vector<double> reported;
  onNumber(kCurrFileProgressKey, [&](double d) { reported.push_back(d); });
  action.runWithInput(frames[0], nullptr, nullptr);
  // One frame leaves no steps to divide by (the frame count less one is 0). The expected report is
  // 100 for that frame, then the closing 0.
  EXPECT_EQ(reported, (std::vector<double>{100.0, 0.0}));
}

TEST_F(ActionTest, ReferenceMoviesReportNoFrameProgress) {
  const auto frames = writeDpxSequence(dir.path(), "ref", 3);
  // Setting this key to true is what asks for a reference movie, one that points at the frames and
  // does not contain them.
  action.parameters().setBool(kIsSelfContainedKey, true);
  std::vector<double> reported;
  onNumber(kCurrFileProgressKey, [&](double d) { reported.push_back(d); });
  const auto out = action.runWithInput(frames[0], nullptr, nullptr);
  ASSERT_TRUE(out && out->size() == 1);
  // The single 0 is the closing one that ends a sequence; no value is published for the three
  // frames themselves.
  EXPECT_EQ(reported, (std::vector<double>{0.0}));
  EXPECT_EQ(probeFrameCount(out->front()), 3);
  // No frame bytes in a reference movie.
  EXPECT_LT(std::filesystem::file_size(out->front()), 3u * 8 * 6 * 4 + 2000);
  EXPECT_TRUE(action.lastRunReport().sequences.at(0).writtenWhole());
}

TEST_F(ActionTest, FieldsShowEachSequenceThenDone_OutputListsEveryMovieInOrder) {
  const auto a = writeDpxSequence(dir.file("a"), "a", 2);
  const auto b = writeDpxSequence(dir.file("b"), "b", 2);
  const auto c = writeDpxSequence(dir.file("c"), "c", 2);
  std::vector<std::string> counts, names;
  // The fields keep just their latest text, so the sequence of texts shown during the run has to
  // be collected as they are set.
  field(kFileCountTextTag)->setObserver([&](const std::string& t) { counts.push_back(t); });
  field(kFileNameTextTag)->setObserver([&](const std::string& t) { names.push_back(t); });

  // A frame, a folder, and a missing path between them.
  const std::vector<std::string> input = {a[1], dir.file("b"), dir.file("nothing.dpx"), c[0]};
  LogCapture log;
  const auto out = action.runWithInput(input, nullptr, nullptr);

  ASSERT_TRUE(out.has_value());
  // The movie names fit one pattern: what follows the last dot is dropped and "_.mov" is added.
  // "a.0001.dpx" gives the name "a.", and so "a_.mov"; a name without a dot, such as "untitled",
  // becomes "untitled_.mov".
  const std::vector<std::string> expected = {dir.file("a/a_.mov"), dir.file("b/b_.mov"), dir.file("c/c_.mov")};
  EXPECT_EQ(*out, expected);
  // Four paths go in but the total shown is 3: it counts the sequences found, so the missing path
  // takes no number. The total is known before the first conversion because gathering is finished
  // by then.
  EXPECT_EQ(counts, (std::vector<std::string>{"File 1 of 3", "File 2 of 3", "File 3 of 3"}));
  ASSERT_EQ(names.size(), 4u);
  // For a frame given as input the field shows that very frame, here the second of its sequence,
  // not the sequence's first.
  EXPECT_EQ(names[0], a[1]);
  // rfind with position 0 can match at the start alone, so this is a prefix test. It leaves open
  // which frame of folder b is shown.
  EXPECT_EQ(names[1].rfind(dir.file("b") + "/b.", 0), 0u) << names[1];
  EXPECT_EQ(names[2], c[0]);
  EXPECT_EQ(names[3], "(done)");
  EXPECT_TRUE(log.contains("Can't find file at path: " + dir.file("nothing.dpx")));
  // A path that leads to nothing is logged and listed in the report, and the run goes on with the
  // inputs after it.
  EXPECT_EQ(action.lastRunReport().inputsWithoutSequence, (std::vector<std::string>{dir.file("nothing.dpx")}));
  for (const auto& s : action.lastRunReport().sequences) EXPECT_TRUE(s.writtenWhole()) << s.startFrame;
}

// A host's dictionary asks an exact rate with frameRateExact beside the
// frameRate index; a value that names no rate is logged and the index's rate
// used; one no movie can have (the host skipped validation) makes no movie.
TEST_F(ActionTest, FrameRateExactKeyFromTheHost) {
  const auto frames = writeDpxSequence(dir.path(), "r", 2);
  struct Case {
    std::string exact;
    std::string rate;    // ffprobe's r_frame_rate; empty: no movie
    std::string logged;  // a fragment of the log
  };
  const Case cases[] = {
      {"18", "18/1", ""},
      {"24000/1001", "24000/1001", ""},
      {"fast", "25/1", "Frame rate \"fast\" is neither \"header\", N nor N/D; the frameRate index's rate is used"},
      {"0", "", "No movie of " + frames[0] + ": frame rate 0 is outside 1-120 frames per second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exact);
    // Clears the previous row's movie, so that the one probed below was made with this row's rate.
    // On the first pass there is nothing to remove, which is not an error.
    std::filesystem::remove(dir.file("r_.mov"));
    // Set for each row so that the index has a known rate to fall back on. "fast" is expected to
    // end up at this 25, while "18" has to win over it.
    action.parameters().setNumber(kFrameRateKey, 4);  // 25
    action.parameters().setString(kFrameRateExactKey, c.exact);
    LogCapture log;
    const auto out = action.runWithInput(frames[0], nullptr, nullptr);
    ASSERT_TRUE(out.has_value());
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.contains(c.logged));
    }
    // A refused rate still leaves one entry in the report, with its status, but adds no path to
    // the returned list. That differs from "fast", which names no rate at all and is replaced by
    // the index's rate.
    if (c.rate.empty()) {
      EXPECT_TRUE(out->empty());
      ASSERT_EQ(action.lastRunReport().sequences.size(), 1u);
      EXPECT_EQ(OutcomeStatus(action.lastRunReport().sequences[0]).code, -50);
      continue;
    }
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(probeVideo(out->front()).value("r_frame_rate", ""), c.rate);
  }
}

TEST_F(ActionTest, TwoFramesOfOneSequenceConvertItTwiceToTheSamePath) {
  const auto frames = writeDpxSequence(dir.path(), "shot", 3);
  // Inputs are not merged by sequence: two frames of one sequence are two conversions, and the
  // path is listed twice.
  const auto out = action.runWithInput(std::vector<std::string>{frames[0], frames[2]}, nullptr, nullptr);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, (std::vector<std::string>{dir.file("shot_.mov"), dir.file("shot_.mov")}));
  // Three frames and not six, as the second conversion replaces the movie and does not append to
  // it.
  EXPECT_EQ(probeFrameCount(dir.file("shot_.mov")), 3);
}

// Frames of the same name in two folders, one output folder: the second
// sequence would replace the first one's movie, so it is refused; the same
// sequence given again still converts again.
TEST_F(ActionTest, TwoSequencesThatWouldShareAMovieRefuseTheLaterOne) {
  // Both folders hold "frame_.0001.dpx" and onward, so both sequences come to "frame__.mov". The
  // lengths differ, 3 and 2, so the frame count tells whose movie is there.
  const auto a = writeDpxSequence(dir.file("a"), "frame_", 3);
  const auto b = writeDpxSequence(dir.file("b"), "frame_", 2);
  // The target folder has to exist before the run; a missing one ends in a movie that can't be
  // created.
  std::filesystem::create_directory(dir.file("out"));
  action.parameters().setNumber(kFileLocationKey, 0);
  action.parameters().setString(kTargetDirectoryKey, dir.file("out"));
  std::vector<std::string> handled;
  // The handler dereferences moviePath without a check, which holds here because the refused
  // sequence carries a path as well: the one it was not allowed to take.
  action.setSequenceHandler([&](const SequenceOutcome& s) {
    // Called as each movie is finished, before the next sequence starts.
    handled.push_back(s.startFrame + (s.writtenWhole() ? " whole " : " not ") + std::to_string(probeFrameCount(*s.moviePath)));
  });
  const auto out = action.runWithInput(std::vector<std::string>{a[0], b[0], a[1]}, nullptr, nullptr);
  ASSERT_TRUE(out.has_value());
  const std::string movie = dir.file("out/frame__.mov");
  const auto& seqs = action.lastRunReport().sequences;
  ASSERT_EQ(seqs.size(), 3u);
  EXPECT_TRUE(seqs[0].writtenWhole());
  EXPECT_FALSE(seqs[1].writtenWhole());
  EXPECT_EQ(seqs[1].moviePath, movie);
  EXPECT_EQ(seqs[1].problem, "is the movie of " + a[0] + ", made earlier in this run; " + b[0] + " is not converted");
  EXPECT_TRUE(seqs[2].writtenWhole());
  EXPECT_EQ(probeFrameCount(movie), 3);
  // The entry for b reads "not 3": when b was refused, the movie at the shared path still had the
  // 3 frames of a, not the 2 of b. The refusal comes before anything is written.
  EXPECT_EQ(handled, (std::vector<std::string>{a[0] + " whole 3", b[0] + " not 3", a[1] + " whole 3"}));
}

// A stop that the host asked for before the run began is not lost when the
// run clears its own request as it starts.
TEST_F(ActionTest, AHostStopRequestMadeBeforeTheRunStopsIt) {
  const auto frames = writeDpxSequence(dir.path(), "shot", 3);
  seq2mov::StopRequest stop;
  stop.requestStop();
  // The action gets the address of a local, so the request must stay alive through the run. It is
  // separate from the action's own stop(), which a starting run clears.
  action.setStopRequest(&stop);
  const auto out = action.runWithInput(std::vector<std::string>{frames[0]}, nullptr, nullptr);
  EXPECT_TRUE(action.lastRunReport().stopped);
  EXPECT_TRUE(action.lastRunReport().sequences.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("shot_.mov")));
}

TEST_F(ActionTest, InputWithoutPathsGivesNoListAndShowsNothing) {
  // Records the key of any option set from here on, so an empty list after the two calls shows
  // that the run left the options untouched.
  std::vector<std::string> changes;
  action.parameters().addObserver([&](const std::string& k, const host::OptionValue&) { changes.push_back(k); });
  // No value means the input held no paths, which is distinct from a list that is empty because
  // the paths led to no frames. A caller has to tell the two apart.
  EXPECT_FALSE(action.runWithInput(host::OtherInput{}, nullptr, nullptr).has_value());
  EXPECT_FALSE(action.runWithInput(std::vector<std::string>{}, nullptr, nullptr).has_value());
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(field(kFileNameTextTag)->stringValue(), "");
}

TEST_F(ActionTest, InputsWithoutFramesGiveAnEmptyListAndDone) {
  testsupport::writeFile(dir.file("notes.txt"), {'a', 'b', 'c', 'd', 'e'});
  std::filesystem::create_directories(dir.file("empty"));
  LogCapture log;
  const auto out = action.runWithInput(std::vector<std::string>{dir.file("notes.txt"), dir.file("empty")}, nullptr,
                                       nullptr);
  // Paths were given, so there is a list, though an empty one, and the run goes through to
  // "(done)". Both inputs are reported as having no sequence.
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->empty());
  EXPECT_EQ(field(kFileNameTextTag)->stringValue(), "(done)");
  EXPECT_EQ(action.lastRunReport().inputsWithoutSequence.size(), 2u);
}

TEST_F(ActionTest, AFolderGivesTheSequenceOfItsFirstFrameInFrameOrder) {
  // The later name is written first, so taking frames in the order they were created would choose
  // y. The expected movie has the 2 frames of x, and the sequence y in the same folder is not
  // converted.
  writeDpxSequence(dir.file("mix"), "y", 3);
  writeDpxSequence(dir.file("mix"), "x", 2);
  const auto out = action.runWithInput(dir.file("mix"), nullptr, nullptr);
  ASSERT_TRUE(out && out->size() == 1);
  EXPECT_EQ(out->front(), dir.file("mix/x_.mov"));
  EXPECT_EQ(probeFrameCount(out->front()), 2);
}

// A folder given as "DIR/" (as a shell's completion writes it): its frames
// are named with one "/", in the panel as in the log.
TEST_F(ActionTest, AFolderEndingInSlashNamesItsFramesWithOneSlash) {
  writeDpxSequence(dir.file("mix"), "x", 2);
  std::vector<std::string> names;
  field(kFileNameTextTag)->setObserver([&](const std::string& t) { names.push_back(t); });
  const auto out = action.runWithInput(dir.file("mix") + "/", nullptr, nullptr);
  ASSERT_TRUE(out && out->size() == 1);
  EXPECT_EQ(out->front(), dir.file("mix/x_.mov"));
  // The observer may see other texts too, such as the closing "(done)", so the frame is searched
  // for and not expected at a fixed place.
  EXPECT_NE(std::find(names.begin(), names.end(), dir.file("mix/x.0001.dpx")), names.end());
  // The temporary folder's own path is part of these names, so it must not contain "//" either.
  for (const std::string& n : names) EXPECT_EQ(n.find("//"), std::string::npos) << n;
}

TEST_F(ActionTest, AFolderSequenceTakesItsTimecodeFromItsFirstFrame) {
  // Each frame stamped with its own time: whatever order the folder lists
  // them in, the movie starts at the first frame's.
  std::filesystem::create_directories(dir.file("tc"));
  for (uint32_t i = 0; i < 12; ++i) {
    testsupport::SyntheticFrameOptions o;
    o.width = 8;
    o.height = 6;
    // The time is packed as one decimal digit per four bits. For i = 11 the tens digit is 1 and
    // the units digit is 1, giving 0x10000011, or 10:00:00:11; plain binary 11 would give the
    // digit 0xB.
    o.timecode = 0x10000000u | ((i / 10) << 4) | (i % 10);  // 10:00:00:ii
    char name[32];
    std::snprintf(name, sizeof name, "tc/shot.%04u.dpx", 1 + i);
    testsupport::writeSyntheticDpx(dir.file(name), o);
  }
  action.parameters().setNumber(kFileNameKey, 3);  // named by the start frame
  const auto out = action.runWithInput(dir.file("tc"), nullptr, nullptr);
  ASSERT_TRUE(out && out->size() == 1);
  // The start frame gives "shot.0001", but the part after the last dot is dropped when the movie
  // is named, so the frame number does not appear.
  EXPECT_EQ(out->front(), dir.file("tc/shot_.mov"));
  std::string tc;
  testsupport::run("ffprobe -v error -show_entries stream_tags=timecode -of csv=p=0 " +
                       testsupport::shellQuote(out->front()),
                   &tc);
  // Takes the 11 characters of HH:MM:SS:FF and leaves off the line end that ffprobe prints after
  // them.
  EXPECT_EQ(tc.substr(0, 11), "10:00:00:00") << tc;
}

TEST_F(ActionTest, AbsentOptionsReadAsZeroFalseAndNone) {
  const auto frames = writeDpxSequence(dir.path(), "shot", 2, 8, 6, 0x01020304u);
  // Replaces the whole dictionary, so that the defaults loaded in SetUp are gone and not one key
  // is present. Naming then reads as 0 with no custom name, which gives "untitled".
  action.parameters() = host::OptionsDictionary{};
  const auto out = action.runWithInput(frames[0], nullptr, nullptr);
  ASSERT_TRUE(out && out->size() == 1);
  EXPECT_EQ(out->front(), dir.file("untitled_.mov"));
  const nlohmann::json v = probeVideo(out->front());
  EXPECT_EQ(v.value("codec_tag_string", ""), "R10k");
  // 2997/200 is 14.985 frames per second, the rate at index 0, which is what an absent frameRate
  // key reads as.
  EXPECT_EQ(v.value("r_frame_rate", ""), "2997/200");
  EXPECT_EQ(v.value("nb_frames", ""), "2");
  std::string tags;
  testsupport::run("ffprobe -v error -show_entries stream_tags=reel_name -of csv=p=0 " +
                       testsupport::shellQuote(out->front()),
                   &tags);
  EXPECT_NE(tags.find("untitled"), std::string::npos) << tags;
}

TEST_F(ActionTest, OptionsChooseFolderNameCodecAndRate) {
  const auto frames = writeDpxSequence(dir.file("reel7"), "shot", 2);
  std::filesystem::create_directories(dir.file("home/out"));
  const char* oldHome = std::getenv("HOME");
  // Copied before HOME is changed, since setenv may invalidate the string getenv returned.
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", dir.file("home").c_str(), 1);
  host::OptionsDictionary& p = action.parameters();
  p.setNumber(kFileLocationKey, 0);
  p.setString(kTargetDirectoryKey, "~/out");
  p.setNumber(kFileNameKey, 4);
  p.setNumber(kCodecChoiceKey, 1);
  p.setNumber(kFrameRateKey, 4);
  const auto out = action.runWithInput(frames[0], nullptr, nullptr);
  // Put back before the first fatal check. An ASSERT returns from the test at once and would leave
  // the changed HOME to the tests that run after it.
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
  ASSERT_TRUE(out && out->size() == 1);
  // "/" appended to the expanded folder, one more added by the join.
  EXPECT_EQ(out->front(), dir.file("home/out/reel7_.mov"));
  const nlohmann::json v = probeVideo(out->front());
  EXPECT_EQ(v.value("codec_tag_string", ""), "R10g");
  EXPECT_EQ(v.value("r_frame_rate", ""), "25/1");
}

TEST_F(ActionTest, TargetFolderEndingInSlashJoinsWithOneSlash) {
  const auto frames = writeDpxSequence(dir.file("reel"), "shot", 1);
  std::filesystem::create_directories(dir.file("out"));
  // The three spellings, with no, one and two trailing slashes, have to give the same path text
  // and not merely the same file, since the returned list is compared as strings.
  for (const std::string& folder : {dir.file("out"), dir.file("out") + "/", dir.file("out") + "//"}) {
    action.parameters().setNumber(kFileLocationKey, 0);
    action.parameters().setString(kTargetDirectoryKey, folder);
    const auto out = action.runWithInput(frames[0], nullptr, nullptr);
    ASSERT_TRUE(out && out->size() == 1) << folder;
    EXPECT_EQ(out->front(), dir.file("out") + "/shot_.mov") << folder;
  }
}

TEST_F(ActionTest, StopDuringASequenceFinishesItsMovieAndStartsNoOther) {
  // Six frames make five steps of 20 percent, so 40 is the report for frame 2.
  const auto a = writeDpxSequence(dir.file("a"), "a", 6);
  const auto b = writeDpxSequence(dir.file("b"), "b", 2);
  // Asked when frame 2 is about to be added: frames 0 to 2 go in.
  onNumber(kCurrFileProgressKey, [&](double d) {
    // The percentage is published before the frame is added, and the stop takes effect after it,
    // so the frame being announced still goes in and the movie has 3 frames.
    if (d == 40.0) action.stop();
  });
  std::vector<std::string> counts;
  field(kFileCountTextTag)->setObserver([&](const std::string& t) { counts.push_back(t); });

  const auto out = action.runWithInput(std::vector<std::string>{a[0], b[0]}, nullptr, nullptr);
  ASSERT_TRUE(out.has_value());
  // A movie cut short by a stop stays in the list when it was written. The report, not the list,
  // tells that it is incomplete.
  EXPECT_EQ(*out, (std::vector<std::string>{dir.file("a/a_.mov")}));
  EXPECT_EQ(counts, (std::vector<std::string>{"File 1 of 2"}));
  EXPECT_EQ(probeFrameCount(out->front()), 3);
  EXPECT_FALSE(std::filesystem::exists(dir.file("b/b_.mov")));

  const RunReport& report = action.lastRunReport();
  EXPECT_TRUE(report.stopped);
  // b was gathered and counted in "1 of 2" but never begun, so it appears as this number and has
  // no entry among the sequences.
  EXPECT_EQ(report.sequencesNotStarted, 1);
  ASSERT_EQ(report.sequences.size(), 1u);
  EXPECT_TRUE(report.sequences[0].canceled);
  EXPECT_EQ(report.sequences[0].framesFound, 6);
  EXPECT_EQ(report.sequences[0].framesInMovie, 3);
  EXPECT_EQ(field(kFileNameTextTag)->stringValue(), "(done)");
  EXPECT_FALSE(action.parameters().boolValue(kProgressVisibleKey));
}

TEST_F(ActionTest, NextRunStartsUncanceledAfterAStoppedRun) {
  const auto frames = writeDpxSequence(dir.path(), "s", 3);
  bool stopAtFirstFrame = false;
  std::vector<bool> canceledAtFirstFrame;
  onNumber(kCurrFileProgressKey, [&](double d) {
    // A run publishes 0 twice, for its first frame and at the end of the sequence. By the closing
    // 0 the sequence is already in the report, so an empty report picks out the first frame. This
    // needs the report to be emptied as each run starts.
    if (d != 0.0 || !action.lastRunReport().sequences.empty()) return;  // not the first frame
    // Read before the stop below, so it shows whether a request from an earlier run was carried
    // over.
    canceledAtFirstFrame.push_back(action.isCanceled());
    if (stopAtFirstFrame) action.stop();
  });
  // A stop before the run doesn't carry into it.
  action.stop();
  auto out = action.runWithInput(frames[0], nullptr, nullptr);
  ASSERT_TRUE(out && out->size() == 1);
  EXPECT_EQ(probeFrameCount(dir.file("s_.mov")), 3);
  // Stopped at the first frame of the second run.
  stopAtFirstFrame = true;
  out = action.runWithInput(frames[0], nullptr, nullptr);
  EXPECT_TRUE(action.lastRunReport().stopped);
  // The request stays set after the run ends and is cleared when the next one starts, not at the
  // end of this one.
  EXPECT_TRUE(action.isCanceled());
  // The stopped movie never takes the place of the whole one there.
  EXPECT_EQ(probeFrameCount(dir.file("s_.mov")), 3);
  // -1 says that no movie was written by this run, though a file is at the path: the whole movie
  // of the first run.
  EXPECT_EQ(action.lastRunReport().sequences.at(0).framesInMovie, -1);
  // The third starts clear again and converts every frame.
  stopAtFirstFrame = false;
  out = action.runWithInput(frames[0], nullptr, nullptr);
  // One entry per run, three in all, which also shows that the observer met each run's first
  // frame.
  EXPECT_EQ(canceledAtFirstFrame, (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(action.lastRunReport().stopped);
  EXPECT_EQ(probeFrameCount(dir.file("s_.mov")), 3);
}

TEST_F(ActionTest, StopWhileGatheringEndsAfterTheCurrentInputPath) {
  const auto frames = writeDpxSequence(dir.path(), "g", 2);
  const std::string missing = dir.file("missing.dpx");
  // The sink serves as a hook: the line about the missing path is logged while inputs are being
  // gathered, so the stop falls between the first path and the second.
  LogSink previous = SetLogSink([&](const std::string& line) {
    if (line.find(missing) != std::string::npos) action.stop();
  });
  const auto out = action.runWithInput(std::vector<std::string>{missing, frames[0]}, nullptr, nullptr);
  // The sink is process-wide and refers to locals of this test, so it is put back before a fatal
  // check can return.
  SetLogSink(std::move(previous));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("g_.mov")));
  EXPECT_EQ(field(kFileNameTextTag)->stringValue(), "(done)");
}

TEST_F(ActionTest, ASequenceThatEndsBeforeNamingItsMovieAddsNothingToTheList) {
  const auto a = writeDpxSequence(dir.file("a"), "a", 2);
  const auto b = writeDpxSequence(dir.file("b"), "b", 2);
  const auto c = writeDpxSequence(dir.file("c"), "c", 2);
  // b's start frame disappears after the gathering, while a is converted.
  onNumber(kCurrFileProgressKey, [&](double d) {
    // With two frames, 100 is reported for a's last one. By then b has been gathered but not
    // opened. The report of 100 for c comes here too, where removing a file already gone does
    // nothing.
    if (d == 100.0) std::filesystem::remove(b[0]);
  });
  LogCapture log;
  const auto out = action.runWithInput(std::vector<std::string>{a[0], b[0], c[0]}, nullptr, nullptr);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, (std::vector<std::string>{dir.file("a/a_.mov"), dir.file("c/c_.mov")}));
  const RunReport& report = action.lastRunReport();
  ASSERT_EQ(report.sequences.size(), 3u);
  // No path at all, unlike a movie that failed to be written, whose path stays set with -1 frames.
  // The run still goes on to c.
  EXPECT_FALSE(report.sequences[1].moviePath.has_value());
  EXPECT_FALSE(report.sequences[1].writtenWhole());
  EXPECT_TRUE(report.sequences[2].writtenWhole());
}

TEST_F(ActionTest, AFrameThatCantBeReadLeavesAShortMovieReportedAsNotWhole) {
  const auto frames = writeDpxSequence(dir.path(), "t", 5);
  // Frame 3 keeps its header but loses the end of its pixels.
  testsupport::SyntheticFrameOptions o;
  o.width = 8;
  o.height = 6;
  o.seed = 3;
  // 8192 bytes of header and 8 * 6 * 4 = 192 of pixels, less 16: the file ends 4 pixels early at
  // 8368 bytes, so the damage shows when the pixels are read and not when the header is.
  o.fileSize = 8192 + 8 * 6 * 4 - 16;
  testsupport::writeSyntheticDpx(frames[2], o);
  LogCapture log;
  const auto out = action.runWithInput(frames[0], nullptr, nullptr);
  ASSERT_TRUE(out && out->size() == 1);
  const SequenceOutcome& s = action.lastRunReport().sequences.at(0);
  EXPECT_EQ(s.framesFound, 5);
  // The movie ends at the unreadable frame. Frames 4 and 5 are intact but are not added, so that
  // no gap is closed up unnoticed.
  EXPECT_EQ(s.framesInMovie, 2);
  EXPECT_EQ(probeFrameCount(out->front()), 2);
  EXPECT_FALSE(s.writtenWhole());
}

TEST_F(ActionTest, AMovieThatCantBeCreatedIsReportedAsNotWritten) {
  const auto frames = writeDpxSequence(dir.path(), "w", 2);
  action.parameters().setNumber(kFileLocationKey, 0);
  action.parameters().setString(kTargetDirectoryKey, dir.file("no/such/folder"));
  LogCapture log;
  const auto out = action.runWithInput(frames[0], nullptr, nullptr);
  // The path is listed although no file was made, because the movie had been named before its
  // creation failed. A caller has to consult the report to learn whether it exists.
  ASSERT_TRUE(out && out->size() == 1);
  const SequenceOutcome& s = action.lastRunReport().sequences.at(0);
  EXPECT_EQ(s.framesInMovie, -1);
  EXPECT_FALSE(s.writtenWhole());
  EXPECT_TRUE(log.contains("Could not create file for movie!"));
}

}  // namespace

// Each way a sequence can end, and the one message the program and the
// library both give for it.
TEST(OutcomeStatus, OneMessagePerWayASequenceEnds) {
  const std::string start = "/scans/r1/shot.0001.dpx";
  const std::string movie = "/movies/shot_.mov";
  // Starts from a whole movie of 10 out of 10 frames with no error, so that each row states just
  // what differs from success.
  const auto outcome = [&](std::function<void(SequenceOutcome&)> set) {
    SequenceOutcome s;
    s.startFrame = start;
    s.moviePath = movie;
    s.framesFound = 10;
    s.framesInMovie = 10;
    set(s);
    return s;
  };
  struct Case {
    SequenceOutcome outcome;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {outcome([](SequenceOutcome&) {}), 0, ""},
      {outcome([&movie](SequenceOutcome& s) {
         s.manifestWanted = true;
         s.manifestPath = movie + ".md5";
       }),
       0, ""},
      {outcome([](SequenceOutcome& s) {
         // Keeping an existing movie counts as success: the code is 0 although writeStatus is set.
         // The message is still filled in, so text alone doesn't mean failure.
         s.kept = true;
         s.writeStatus = kMovieKeptErr;
       }),
       0, movie + ": already there, kept; sequence skipped"},
      {outcome([](SequenceOutcome& s) {
         // The movie has all its frames, yet a checksum manifest that was asked for and not
         // written makes the outcome a failure.
         s.manifestWanted = true;
         s.manifestProblem = "/movies/shot_.mov.md5: is a folder";
       }),
       -1, movie + ": no checksum manifest written: /movies/shot_.mov.md5: is a folder"},
      {outcome([](SequenceOutcome& s) {
         // With no movie path the message opens with the start frame, since there is nothing else
         // to name the sequence by.
         s.moviePath.reset();
         s.writeStatus = kSequenceRefusedErr;
       }),
       -5, start + ": no movie made (strict: the sequence has warnings)"},
      {outcome([](SequenceOutcome& s) {
         s.moviePath.reset();
         s.writeStatus = kNoFramesInRangeErr;
       }),
       -4, start + ": no frame numbered within the in/out range; no movie made"},
      {outcome([](SequenceOutcome& s) {
         s.moviePath.reset();
         s.writeStatus = kMovieWouldReplaceFrameErr;
       }),
       -3, start + ": no movie made"},
      {outcome([](SequenceOutcome& s) {
         s.writeStatus = dupFNErr;
         s.framesInMovie = -1;
         // A problem text takes the place of the general wording and is put after the movie's
         // path, which is why it starts with "is".
         s.problem = "is the movie of /scans/r0/shot.0001.dpx, made earlier in this run; " + s.startFrame +
                     " is not converted";
       }),
       -48, movie + ": is the movie of /scans/r0/shot.0001.dpx, made earlier in this run; " + start +
                " is not converted"},
      {outcome([](SequenceOutcome& s) {
         // Without a problem text the same kind of failure gets the general wording, and the code
         // is the write status itself.
         s.writeStatus = dskFulErr;
         s.framesInMovie = -1;
       }),
       -34, movie + ": the movie could not be written"},
      {outcome([](SequenceOutcome& s) {
         s.canceled = true;
         s.framesInMovie = 4;
       }),
       -1, movie + ": stopped with 4 of 10 frames"},
      {outcome([](SequenceOutcome& s) {
         // framesInMovie is still 10 of 10, so nothing is missing and the canceled flag alone
         // makes no failure.
         s.canceled = true;  // the stop came after the last frame
       }),
       0, ""},
      {outcome([](SequenceOutcome& s) { s.framesInMovie = 9; }), -1,
       movie + ": holds 9 of 10 frames (a frame was missing or unreadable, or the write failed)"},
      {outcome([](SequenceOutcome& s) {
         // The message is the same as for a short movie without a write error, but the code is now
         // that error and not the general -1.
         s.framesInMovie = 9;
         s.writeStatus = ioErr;
       }),
       -36, movie + ": holds 9 of 10 frames (a frame was missing or unreadable, or the write failed)"},
  };
  for (const Case& c : cases) {
    const seq2mov::Status s = OutcomeStatus(c.outcome);
    EXPECT_EQ(s.code, c.code) << c.message;
    EXPECT_EQ(s.message, c.message);
  }
}
