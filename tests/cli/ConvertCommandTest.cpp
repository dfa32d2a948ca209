// The seq2mov program as a user runs it: exit statuses, paths on standard
// input, the movie list on standard output, option files and flags, Ctrl-C,
// and previews. Movies and images are checked with ffprobe and ImageMagick.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "CliRunner.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

using clitest::Result;
using clitest::lines;
using clitest::runProgram;
using testsupport::TempDir;

namespace {

using testsupport::writeDpxSequence;

// The caller's default has to have the JSON type ffprobe uses, because value() throws on a
// mismatch: the tag, rate and nb_frames come as strings ("4"), width and height as numbers.
nlohmann::json probe(const std::string& file, const std::string& entries) {
  return testsupport::probeVideoStream(file, entries);
}

int frameCount(const std::string& movie) { return testsupport::probeVideoFrameCount(movie); }

// Takes args by value so that the subcommand can go in front of the caller's flags. The status
// check is an EXPECT because gtest's ASSERT macros can't be used in a function that returns a
// value. Output that isn't JSON gives a discarded value instead of a parse exception, and that
// equals no expected object.
nlohmann::json shownOptions(std::vector<std::string> args) {
  args.insert(args.begin(), {"convert", "--show-options"});
  const Result r = runProgram(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

// gtest builds a new fixture object for each test, so every test has its own directory and file
// names may repeat between tests.
class ConvertCommand : public ::testing::Test {
 protected:
  TempDir dir;
};

// One table of command lines run against a single set of fixtures. The cases share the directory,
// so a movie made by an earlier case is still there for the later ones.
TEST_F(ConvertCommand, ExitStatuses) {
  const auto frames = writeDpxSequence(dir.file("seq"), "shot", 3);
  std::filesystem::create_directories(dir.file("empty"));
  // Files passed over while the sequence is searched are no failure.
  testsupport::writeFile(dir.file("seq/shot.notes"), {'n', 'o', 't', 'e', 's'});
  // An object cut off inside its first key. It is also used below as a preview input that is no
  // frame.
  testsupport::writeFile(dir.file("bad.json"), {'{', '"'});
  // Spells {"frameRate":"x"}: valid JSON, so it gets past the parser and fails only on the type of
  // the value.
  testsupport::writeFile(dir.file("wrongtype.json"),
                         {'{', '"', 'f', 'r', 'a', 'm', 'e', 'R', 'a', 't', 'e', '"', ':', '"', 'x', '"', '}'});
  // A folder of 16-bit frames (ImageMagick's), whose first entry is no frame.
  std::filesystem::create_directories(dir.file("deep"));
  // The name sorts before f.0001.dpx, yet the folder's error must name the frame and not this
  // file. Its four bytes are 68 69 21 21 in hex, which is the 0x68692121 expected when it is given
  // by itself.
  testsupport::writeFile(dir.file("deep/a-readme.txt"), {'h', 'i', '!', '!'});
  for (const char* name : {"f.0001.dpx", "f.0002.dpx"}) {
    // The alpha channel is what makes these frames unusable: it turns them into 10-bit RGBA, which
    // the expected messages say no uncompressed movie codec holds.
    ASSERT_EQ(testsupport::run("/usr/bin/convert -size 8x6 plasma: -alpha on -channel A -evaluate set 50% -depth 10 " + dir.file(std::string("deep/") + name)), 0);
  }
  // A whole frame too small to be read (ffmpeg's header is 1664 bytes).
  ASSERT_EQ(testsupport::run("ffmpeg -v error -f lavfi -i testsrc=size=8x4 -frames:v 1 -pix_fmt gbrp10be " +
                             dir.file("tiny.0001.dpx")),
            0);
  // errFragment is looked for anywhere in standard error, so a case need not spell out the whole
  // message.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errFragment;
  };
  // Status 1 is for input or output that fails during the run, 2 for a command line or options
  // file that is refused. The same missing folder shows both: given with -o it is refused (2),
  // given through --fileLocation and --targetDirectory it fails only when the movie is written
  // (1). One bad path among good ones is enough for 1. The tiny frame's size is 1664 + 8 * 4 * 4 =
  // 1792 bytes, under the limit of 2048.
  const Case cases[] = {
      {{"convert", frames[1]}, 0, "shot.notes - contains unknown ID"},
      {{"convert", dir.file("missing.dpx")}, 1, "no DPX or Cineon frame sequence found (missing.dpx: no such file)"},
      {{"convert", dir.file("empty")}, 1, "no DPX or Cineon frame sequence found (the folder is empty)"},
      {{"convert", dir.file("deep")}, 1,
       "no DPX or Cineon frame sequence found (f.0001.dpx: 10-bit RGBA, which no uncompressed movie codec holds)"},
      {{"convert", dir.file("deep/f.0002.dpx")}, 1, "(f.0002.dpx: 10-bit RGBA, which no uncompressed movie codec holds)"},
      {{"convert", dir.file("tiny.0001.dpx")}, 1,
       "(tiny.0001.dpx: only 1792 bytes; a frame file must be larger than 2048 bytes to be read)"},
      {{"convert", dir.file("deep/a-readme.txt")}, 1, "(a-readme.txt: not a DPX or Cineon file (it begins 0x68692121))"},
      {{"preview", dir.file("deep/f.0001.dpx"), "-o", dir.file("x.png")}, 1, "(10-bit RGBA, which no uncompressed movie codec holds"},
      {{"convert", frames[0], dir.file("missing.dpx")}, 1, "missing.dpx"},
      {{"convert", "--fileLocation", "0", "--targetDirectory", dir.file("no/such"), frames[0]}, 1,
       "could not be written"},
      {{"convert", "--bogus", frames[0]}, 2, ""},
      {{"convert", "--rate", "23.5", frames[0]}, 2, "not a frame rate"},
      {{"convert", "--codec", "R10x", frames[0]}, 2, ""},
      {{"convert", "--rate", "24", "--frameRate", "3", frames[0]}, 2, "excludes"},
      {{"convert", "--isSelfContained", "maybe", frames[0]}, 2, ""},
      {{"convert", "-o", dir.file("no/such"), frames[0]}, 2, ""},
      {{"convert", "--options", dir.file("bad.json"), frames[0]}, 2, "not a JSON object"},
      {{"convert", "--options", dir.file("wrongtype.json"), frames[0]}, 2, "\"frameRate\" must be"},
      {{"convert"}, 2, "no PATH"},
      {{}, 2, ""},
      {{"frobnicate"}, 2, ""},
      {{"preview", frames[0]}, 2, ""},
      {{"preview", dir.file("bad.json"), "-o", dir.file("x.png")}, 1, "not a usable"},
  };
  for (const Case& c : cases) {
    const Result r = runProgram(c.args);
    // The cases have no names, so a failure prints the whole command line.
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.errFragment), std::string::npos) << shown << "\n" << r.err;
  }
}

// Folders with a gap, a repeated number and stray names (frames by
// ImageMagick) convert with one warning line each; --strict refuses them.
TEST_F(ConvertCommand, SequenceWarningsAndStrict) {
  // The single frame behind every folder below, so that only file names and rates differ. Its
  // timecode ends in frame 29, which exists at 30 frames per second (0 to 29) but not at 25 (0 to
  // 24). That is why the other cases pass --rate 30: at a lower rate they would get the timecode
  // warning as well.
  const std::string frame = dir.file("frame.dpx");
  ASSERT_EQ(testsupport::run("/usr/bin/convert -size 8x6 plasma: -depth 10 -define "
                             "dpx:television.time.code=01:00:00:29 " + frame),
            0);
  struct Case {
    const char* folder;
    std::vector<std::string> names;  // the first is the start frame
    std::vector<std::string> args;
    std::string warning;  // after the start frame's path, which names the sequence
  };
  // In "gap" the numbers jump from 1009 to 1012, so 1010 and 1011 are reported as one range. In
  // "dup" f01 and f1 are both number 1, and the start frame f2 is not part of the clash. In
  // "stray" the three odd names share one warning and are listed in sorted order, not in the order
  // they are given here.
  const Case cases[] = {
      {"gap", {"shot.1008.dpx", "shot.1009.dpx", "shot.1012.dpx"}, {"--rate", "30"}, "frames 1010-1011 missing"},
      {"dup", {"f2.dpx", "f01.dpx", "f1.dpx"}, {"--rate", "30"}, "frame 1 (f01.dpx, f1.dpx) numbered more than once"},
      {"stray",
       {"shot.0001.dpx", "shot.0002.dpx", "shot.0002.dpx.bak", "shot.0001_comp.dpx", "shot.0003 copy.dpx"},
       {"--rate", "30"},
       "shot.0001_comp.dpx, shot.0002.dpx.bak, shot.0003 copy.dpx differ from the start frame's name"},
      {"timecode", {"r.0001.dpx", "r.0002.dpx"}, {"--rate", "25"},
       "the first frame's timecode 01:00:00:29 can't be counted at 25 frames per second; no timecode track"},
      {"clean", {"c.0001.dpx", "c.0002.dpx"}, {"--rate", "30"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::filesystem::create_directories(dir.file(c.folder));
    for (const std::string& name : c.names) std::filesystem::copy_file(frame, dir.file(c.folder) + "/" + name);
    const std::string start = dir.file(c.folder) + "/" + c.names[0];
    // The movie is named by the sequence name without its trailing ".".
    std::string sequenceName = c.names[0].substr(0, c.names[0].find_first_of("0123456789"));
    // "shot.1008.dpx" is cut to "shot." and then "shot", giving shot_.mov; "f2.dpx" is cut to "f"
    // and has no dot to lose. back() needs a nonempty string, so every start name must begin with
    // something other than a digit.
    if (sequenceName.back() == '.') sequenceName.pop_back();
    const std::string movie = dir.file(c.folder) + "/" + sequenceName + "_.mov";

    std::vector<std::string> args = {"convert", start};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Without --strict a warning changes neither the status nor the list: the movie is made and
    // printed.
    const Result plain = runProgram(args);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, movie + "\n");
    if (c.warning.empty()) {
      EXPECT_EQ(plain.err.find("warning"), std::string::npos) << plain.err;
    } else {
      // The match runs from the program's prefix to the line end, so words added after the warning
      // would fail it too.
      EXPECT_NE(plain.err.find("seq2mov: warning: " + start + ": " + c.warning + "\n"), std::string::npos) << plain.err;
    }
    // The strict run must start with nothing at the path; otherwise the exists() check below would
    // find this movie and not tell whether the strict run made one.
    std::filesystem::remove(movie);

    args.push_back("--strict");
    const Result strict = runProgram(args);
    // --strict must leave the clean folder alone: it still converts with status 0, and only the
    // folders with warnings fail.
    EXPECT_EQ(strict.status, c.warning.empty() ? 0 : 1) << strict.err;
    EXPECT_EQ(std::filesystem::exists(movie), c.warning.empty());
    if (!c.warning.empty()) {
      // A refused sequence still prints its warning, then the reason why no movie was made, and it
      // adds nothing to the list on standard output.
      EXPECT_EQ(strict.out, "");
      EXPECT_NE(strict.err.find("seq2mov: warning: " + start + ": " + c.warning + "\n"), std::string::npos) << strict.err;
      EXPECT_NE(strict.err.find(start + ": no movie made (strict: the sequence has warnings)"), std::string::npos)
          << strict.err;
    }
  }
}

TEST_F(ConvertCommand, HelpAndVersion) {
  // The first element is written with its full type because the compiler deduces the list's
  // element type from it; nested braces alone give it nothing to deduce from.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"convert", "--help"},
                                               {"preview", "--help"}}) {
    const Result r = runProgram(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Exit status"), std::string::npos) << r.out;
  }
  const Result convertHelp = runProgram({"convert", "--help"});
  // Both spellings must be in the help, the flags named after the option keys and the friendly
  // ones, along with 130, the exit status after an interrupt.
  for (const char* flag : {"--fileLocation", "--targetDirectory", "--fileName", "--customFileName", "--sourceID",
                           "--customSourceID", "--codecChoice", "--isSelfContained", "--frameRate",
                           "--colorRangeTag", "--options", "--no-defaults", "--reference", "--rate", "130"}) {
    EXPECT_NE(convertHelp.out.find(flag), std::string::npos) << flag;
  }
  const Result v = runProgram({"--version"});
  EXPECT_EQ(v.status, 0);
  // rfind with position 0 can match only at the very start, so this is a "starts with" test.
  EXPECT_EQ(v.out.rfind("seq2mov ", 0), 0u) << v.out;
  EXPECT_NE(v.out.find_first_of("0123456789"), std::string::npos);
}

// "-" marks the place where the paths from standard input go in, so the argument before it comes
// first in the list.
TEST_F(ConvertCommand, PathsFromStandardInputAndArgumentsListMoviesInOrder) {
  writeDpxSequence(dir.file("a"), "a", 2);
  const auto b = writeDpxSequence(dir.file("b"), "b", 3);
  writeDpxSequence(dir.file("c"), "c", 2);
  // Folders and frames, with a CR-LF line end (a blank line is refused:
  // BatchInputs).
  const std::string input = dir.file("a") + "\n" + b[2] + "\r\n";
  const Result r = runProgram({"convert", dir.file("c"), "-"}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{dir.file("c/c_.mov"), dir.file("a/a_.mov"), dir.file("b/b_.mov")}));
  // The input named only the last frame of b, yet all three are in the movie: any frame of a
  // sequence stands for the whole of it. The path also ended in CR-LF, so the CR was not taken as
  // part of the name.
  EXPECT_EQ(frameCount(dir.file("b/b_.mov")), 3);

  // No PATH at all: every path from standard input.
  const Result all = runProgram({"convert"}, dir.file("a") + "\n" + dir.file("c") + "\n");
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(lines(all.out), (std::vector<std::string>{dir.file("a/a_.mov"), dir.file("c/c_.mov")}));
}

TEST_F(ConvertCommand, DefaultsAreTheSequenceName24FpsR10kSelfContainedBesideTheFrames) {
  // isSelfContained reads the other way round from its name: false gives a movie that holds its
  // frames, true is what --reference sets. Tests and option files have to use the value as the
  // program does.
  const nlohmann::json expected = {{"fileLocation", 1},  {"fileName", 2},     {"customFileName", ""},
                                   {"sourceID", 2},      {"customSourceID", ""}, {"codecChoice", 0},
                                   {"isSelfContained", false}, {"frameRate", 3}, {"colorRangeTag", 0}};
  const nlohmann::json shown = shownOptions({});
  // Only the expected keys are compared, so a further default would not fail here. A key that is
  // absent reads as null, which equals none of the expected values.
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(shown.value(key, nlohmann::json()), value) << key;

  const auto frames = writeDpxSequence(dir.file("reel"), "shot", 4, 16, 8);
  const Result r = runProgram({"convert", frames[0]});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(lines(r.out), (std::vector<std::string>{dir.file("reel/shot_.mov")}));
  const nlohmann::json v = probe(dir.file("reel/shot_.mov"), "stream=codec_tag_string,r_frame_rate,nb_frames,width,height");
  EXPECT_EQ(v.value("codec_tag_string", ""), "R10k");
  EXPECT_EQ(v.value("r_frame_rate", ""), "24/1");
  EXPECT_EQ(v.value("nb_frames", ""), "4");
  EXPECT_EQ(v.value("width", 0), 16);
  // Self-contained: the frame bytes are in the movie.
  EXPECT_GT(std::filesystem::file_size(dir.file("reel/shot_.mov")), 4u * 16 * 8 * 4);

  // Without defaults every absent key reads as 0, false or none.
  EXPECT_EQ(shownOptions({"--no-defaults"}), nlohmann::json::object());
  // With no keys at all the movie is called "untitled" and still lands beside the frames, although
  // fileLocation then reads as 0 and there is no target directory.
  const Result bare = runProgram({"convert", "--no-defaults", frames[0]});
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(lines(bare.out), (std::vector<std::string>{dir.file("reel/untitled_.mov")}));
  // 2997/200 is 14.985, the rate of frameRate 0, where the default of 3 gave 24.
  EXPECT_EQ(probe(dir.file("reel/untitled_.mov"), "stream=r_frame_rate").value("r_frame_rate", ""), "2997/200");
}

TEST_F(ConvertCommand, FriendlyFlagsSetTheKeys) {
  // The folder has to exist before the "-o" case, since -o with a missing folder is refused with
  // status 2.
  std::filesystem::create_directories(dir.file("out"));
  // keys is the complete object the flags must produce, not a part of it.
  struct Case {
    std::vector<std::string> args;
    nlohmann::json keys;
  };
  // Some flags set two keys: -o also sets fileLocation to 0, and --custom-name and --custom-source
  // set their selector to 0 so that the text is used. --rate turns a rate into its place in the
  // list, from 14.985 as 0 to 60 as 10. The last case shows that the key flags are printed as
  // given, even -1 or 11, without a range check at this point; only the "1" of --isSelfContained
  // changes, to true.
  const Case cases[] = {
      {{"-o", dir.file("out")}, {{"fileLocation", 0}, {"targetDirectory", dir.file("out")}}},
      {{"--codec", "R10k"}, {{"codecChoice", 0}}},
      {{"--codec", "R10g"}, {{"codecChoice", 1}}},
      {{"--reference"}, {{"isSelfContained", true}}},
      {{"--self-contained"}, {{"isSelfContained", false}}},
      {{"--rate", "14.985"}, {{"frameRate", 0}}},
      {{"--rate", "15"}, {{"frameRate", 1}}},
      {{"--rate", "23.976"}, {{"frameRate", 2}}},
      {{"--rate", "24"}, {{"frameRate", 3}}},
      {{"--rate", "25"}, {{"frameRate", 4}}},
      {{"--rate", "29.97df"}, {{"frameRate", 5}}},
      {{"--rate", "29.97"}, {{"frameRate", 6}}},
      {{"--rate", "30"}, {{"frameRate", 7}}},
      {{"--rate", "50"}, {{"frameRate", 8}}},
      {{"--rate", "59.94"}, {{"frameRate", 9}}},
      {{"--rate", "60"}, {{"frameRate", 10}}},
      {{"--name", "sequence"}, {{"fileName", 2}}},
      {{"--name", "file"}, {{"fileName", 3}}},
      {{"--name", "folder"}, {{"fileName", 4}}},
      {{"--name", "parent"}, {{"fileName", 5}}},
      {{"--custom-name", "Promo"}, {{"fileName", 0}, {"customFileName", "Promo"}}},
      {{"--source", "folder"}, {{"sourceID", 4}}},
      {{"--custom-source", "A001"}, {{"sourceID", 0}, {"customSourceID", "A001"}}},
      {{"--fileLocation", "7", "--targetDirectory", "~/x", "--fileName", "-1", "--customFileName", "c",
        "--sourceID", "9", "--customSourceID", "s", "--codecChoice", "3", "--isSelfContained", "1",
        "--frameRate", "11", "--colorRangeTag", "2"},
       {{"fileLocation", 7}, {"targetDirectory", "~/x"}, {"fileName", -1}, {"customFileName", "c"},
        {"sourceID", 9}, {"customSourceID", "s"}, {"codecChoice", 3}, {"isSelfContained", true},
        {"frameRate", 11}, {"colorRangeTag", 2}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Without defaults the object holds just what the flags set, so the exact comparison also
    // catches a flag that sets a key too many. The full command becomes, for example, "convert
    // --show-options --no-defaults --rate 24".
    args.insert(args.begin(), "--no-defaults");
    EXPECT_EQ(shownOptions(args), c.keys) << c.args.front();
  }
}

TEST_F(ConvertCommand, OptionsFileIsReadAndFlagsOverrideIt) {
  const auto frames = writeDpxSequence(dir.file("s"), "shot", 2);
  std::filesystem::create_directories(dir.file("out"));
  // Every value here differs from the default except isSelfContained, and sourceID is left out on
  // purpose, so the result shows which source each key came from.
  const nlohmann::json file = {{"fileLocation", 0},        {"targetDirectory", dir.file("out")},
                               {"fileName", 0},            {"customFileName", "FromFile"},
                               {"codecChoice", 1},         {"frameRate", 4},
                               {"isSelfContained", false}, {"colorRangeTag", 1}};
  const std::string text = file.dump();
  testsupport::writeFile(dir.file("opts.json"), std::vector<uint8_t>(text.begin(), text.end()));

  // Defaults come first, the file goes over them and flags go over the file: frameRate is 3, then
  // 4, then 7.
  const nlohmann::json shown = shownOptions({"--options", dir.file("opts.json"), "--frameRate", "7"});
  EXPECT_EQ(shown.value("frameRate", -1), 7);
  EXPECT_EQ(shown.value("customFileName", ""), "FromFile");
  EXPECT_EQ(shown.value("sourceID", -1), 2);  // a default the file leaves alone

  // The friendly --rate overrides the file's frameRate just as the key flag does: 30 frames per
  // second, not the 25 of the file's 4. Folder, name and codec still come from the file.
  const Result r = runProgram({"convert", "--options", dir.file("opts.json"), "--rate", "30", frames[0]});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(lines(r.out), (std::vector<std::string>{dir.file("out/FromFile_.mov")}));
  const nlohmann::json v = probe(dir.file("out/FromFile_.mov"), "stream=codec_tag_string,r_frame_rate");
  EXPECT_EQ(v.value("codec_tag_string", ""), "R10g");
  EXPECT_EQ(v.value("r_frame_rate", ""), "30/1");

  // A misspelt key is refused by name with status 2 rather than ignored, so a typing error can't
  // silently leave a default in force.
  const std::string unknown = R"({"frameRat": 3})";
  testsupport::writeFile(dir.file("unknown.json"), std::vector<uint8_t>(unknown.begin(), unknown.end()));
  const Result u = runProgram({"convert", "--options", dir.file("unknown.json"), frames[0]});
  EXPECT_EQ(u.status, 2);
  EXPECT_NE(u.err.find("frameRat"), std::string::npos);
}

TEST_F(ConvertCommand, ReferenceFlagMakesAReferenceMovie) {
  // The frames are larger than elsewhere so that the size check below has room: one frame has 32 *
  // 32 * 4 = 4096 bytes of pixels, and the movie's own tables for three frames must fit below
  // that.
  const auto frames = writeDpxSequence(dir.path(), "r", 3, 32, 32);
  const Result r = runProgram({"convert", "--reference", frames[0]});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string movie = dir.file("r_.mov");
  EXPECT_EQ(frameCount(movie), 3);
  EXPECT_LT(std::filesystem::file_size(movie), 32u * 32 * 4);  // no frame bytes inside
}

// A frame the loop can't take ends the movie before it; the summary names
// that frame and why, not only that the movie is short.
TEST_F(ConvertCommand, AFrameThatCantBeTakenEndsTheMovieAndTheSummaryNamesIt) {
  // third is written over a good frame, so the sequence around it stays complete and only that
  // frame can end the movie.
  struct Case {
    const char* name;
    bool reference;
    testsupport::SyntheticFrameOptions third;  // replaces the third of four frames
    const char* cause;
  };
  testsupport::SyntheticFrameOptions cut;
  cut.width = 8;
  cut.height = 6;
  // A whole frame would be 8192 + 192 = 8384 bytes; this one has 8380 and lacks just its last
  // pixel.
  cut.fileSize = 8192 + 8 * 6 * 4 - 4;  // the header is whole, the pixels are not
  testsupport::SyntheticFrameOptions other;
  other.width = 4;
  other.height = 2;
  const Case cases[] = {
      {"cut", false, cut, "t.0003.dpx is shorter than its header says"},
      {"size", false, other, "t.0003.dpx is 4x2, not 8x6 like the sequence's first frame"},
      {"refcut", true, cut, "t.0003.dpx is shorter than its header says"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.file(c.name);
    const auto frames = writeDpxSequence(folder, "t", 4);
    // Done before the program starts, so the bad frame is there from the beginning and its number
    // leaves no gap in the sequence.
    testsupport::writeSyntheticDpx(frames[2], c.third);
    std::vector<std::string> args{"convert"};
    if (c.reference) args.push_back("--reference");
    args.push_back(frames[0]);
    const Result r = runProgram(args);
    EXPECT_EQ(r.status, 1);
    // Not listed as written; with nothing at its path before, the movie of
    // the frames that could be read is kept there.
    EXPECT_EQ(r.out, "");
    const std::string movie = folder + "/t_.mov";
    // The fourth frame is good but is not taken either: the movie stops before the first bad frame
    // and doesn't skip over it, so it holds 2 frames and not 3.
    EXPECT_NE(r.err.find(movie + ": holds 2 of 4 frames: it ends before " + c.cause), std::string::npos) << r.err;
    EXPECT_EQ(frameCount(movie), 2);
  }
}

TEST_F(ConvertCommand, CtrlCFinishesTheMovieInHandStartsNoOtherAndExits130) {
  // Enough sequences that the run should still be busy when the signal arrives. If a faster
  // program finishes them all first, the size check below fails with its own message, and this is
  // the number to raise.
  constexpr int kSequences = 400;
  constexpr int kFrames = 10;
  const std::string input = testsupport::linkedSequences(dir.path(), kSequences, kFrames);
  // The child's captured output goes to a directory of its own, away from the folders being
  // converted.
  TempDir scratch;
  clitest::Child child({"convert", "-"}, input, scratch.path());
  // Interrupted once the first movie exists.
  (void)clitest::waitUntil([&] { return std::filesystem::exists(dir.file("s0/f_.mov")); });
  ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
  const Result r = child.wait();
  // 130 is 128 + 2, SIGINT's number, returned by the program itself as an exit status. If the
  // signal had killed it, status would be -1.
  ASSERT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("stopping after the current frame"), std::string::npos) << r.err;

  const std::vector<std::string> movies = lines(r.out);
  ASSERT_GE(movies.size(), 1u);
  ASSERT_LT(movies.size(), static_cast<size_t>(kSequences)) << "the run ended before the interrupt";
  // Movies are listed in the order of the input, so the entry at i must be the one of folder s<i>.
  for (size_t i = 0; i < movies.size(); ++i) {
    EXPECT_EQ(movies[i], dir.file("s" + std::to_string(i) + "/f_.mov"));
    const int frames = frameCount(movies[i]);
    // Every movie is complete and readable; only the one in hand may be short.
    if (i + 1 < movies.size()) {
      EXPECT_EQ(frames, kFrames) << movies[i];
    } else {
      // The interrupt may land on any frame of the last movie, its final one included, so from 1
      // to 10 frames are all correct.
      EXPECT_GE(frames, 1) << movies[i];
      EXPECT_LE(frames, kFrames) << movies[i];
    }
  }
  // No sequence after the one in hand was started.
  EXPECT_FALSE(std::filesystem::exists(dir.file("s" + std::to_string(movies.size()) + "/f_.mov")));
}

TEST_F(ConvertCommand, ProgressPanelOnlyOnATerminal) {
  // Five frames, so that the middle one falls on exactly 50% below; the two frames of b could
  // never show that figure.
  const auto a = writeDpxSequence(dir.file("a"), "a", 5);
  const auto b = writeDpxSequence(dir.file("b"), "b", 2);
  const Result plain = runProgram({"convert", a[0], b[0]});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("File 1 of"), std::string::npos) << plain.err;
  // A carriage return would mean that the panel was being redrawn into captured output.
  EXPECT_EQ(plain.err.find('\r'), std::string::npos);

  // script(1) runs the program on a pseudo-terminal and copies what it shows.
  if (testsupport::run("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  std::string shown;
  // Quoted twice: each path here for the shell that script starts, and the whole command once more
  // below for the shell that starts script.
  const std::string cmd = testsupport::shellQuote(clitest::programPath()) + " convert " +
                          testsupport::shellQuote(a[0]) + " " + testsupport::shellQuote(b[0]);
  // -e makes script return the program's own exit status; without it the 0 would say nothing about
  // the conversion. -f flushes the output as it comes, and the typescript file itself goes to
  // /dev/null.
  ASSERT_EQ(testsupport::run("script -qefc " + testsupport::shellQuote(cmd) + " /dev/null", &shown), 0) << shown;
  // The path is cut at its start when the line is too narrow for it.
  EXPECT_NE(shown.find("File 1 of 2  "), std::string::npos) << shown;
  EXPECT_NE(shown.find("/a.0001.dpx ["), std::string::npos) << shown;
  EXPECT_NE(shown.find("File 2 of 2  "), std::string::npos) << shown;
  EXPECT_NE(shown.find("/b.0001.dpx ["), std::string::npos) << shown;
  // Frame 2 of 0 to 4 is 2 / 4, so 10 of the bar's 20 cells are filled.
  EXPECT_NE(shown.find("[##########..........]  50%"), std::string::npos) << shown;  // frame 2 of 0..4
  EXPECT_NE(shown.find("[####################] 100%"), std::string::npos) << shown;
  // The panel is cleared before the movie list is printed.
  const size_t list = shown.find(dir.file("a/a_.mov"));
  ASSERT_NE(list, std::string::npos);
  // The sequence is 4 bytes long (CR, ESC, "[", "K"): back to the start of the line and erase it.
  // Found at list - 4, it stands directly before the path, so nothing of the panel is left on the
  // line where the list begins.
  EXPECT_EQ(shown.rfind("\r\033[K", list), list - 4) << shown;
}

TEST_F(ConvertCommand, PreviewWritesAPngOfTheFrameSize) {
  // Width and height differ, so a preview with the two swapped would not pass.
  const std::string frame = dir.file("plasma.dpx");
  ASSERT_TRUE(testsupport::makeDpxWithImageMagick(frame, 40, 24));
  const std::string png = dir.file("preview.png");
  const Result r = runProgram({"preview", frame, "-o", png});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json v = probe(png, "stream=width,height,codec_name");
  EXPECT_EQ(v.value("codec_name", ""), "png");
  EXPECT_EQ(v.value("width", 0), 40);
  EXPECT_EQ(v.value("height", 0), 24);

  // The pixels are the frame's code values, as ImageMagick reads them (taken
  // as they stand, not converted from linear light), to the eighth bit.
  std::string ours, theirs;
  // The rgb: output has no header, just 3 bytes a pixel from the top left, so equal offsets in the
  // two strings are the same channel of the same pixel: 40 * 24 * 3 = 2880 bytes.
  ASSERT_EQ(testsupport::run("/usr/bin/convert " + testsupport::shellQuote(png) + " -depth 8 rgb:-", &ours), 0);
  ASSERT_EQ(testsupport::run("/usr/bin/convert " + testsupport::shellQuote(frame) + " -set colorspace sRGB -depth 8 rgb:-", &theirs), 0);
  ASSERT_EQ(ours.size(), 40u * 24 * 3);
  // This has to stop the test when it fails, because the loop below indexes theirs by the size of
  // ours.
  ASSERT_EQ(theirs.size(), ours.size());
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    // The cast to uint8_t comes first because char may be signed: 0xFF would read as -1, and its
    // distance from 0x00 would come out as 1 instead of 255.
    worst = std::max(worst, std::abs(static_cast<int>(static_cast<uint8_t>(ours[i])) -
                                     static_cast<int>(static_cast<uint8_t>(theirs[i]))));
  }
  // One step is allowed because 10 bits can be brought to 8 in more than one way: code value 3
  // becomes 0 when its low two bits are dropped, but 3 * 255 / 1023 = 0.75 rounds to 1.
  EXPECT_LE(worst, 1);
}

}  // namespace
