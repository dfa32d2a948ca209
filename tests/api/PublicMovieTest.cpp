// Movies through the public interface: opening and its refusals, the facts
// (the same as `seq2mov inspect --json` prints), frame reads, save, flatten
// and add-timecode read back by ffprobe, and previews of frame files. Where
// the program says the same thing, its message is the library's after
// "seq2mov: ".
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "seq2mov/seq2mov.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"
#include "toolbox/SequenceCompleteness.h"

namespace fs = std::filesystem;
using testsupport::shellQuote;
using testsupport::TempDir;

namespace {

// The binary under test, found in the directory the build passes in as a macro. The path is
// unquoted here, so it goes through shellQuote wherever a command line is put together.
const std::string kProgram = std::string(SEQ2MOV_BINARY_DIR) + "/seq2mov";

// What one run of the program left behind. The status starts at -1, so a result that was never
// filled in can't pass for the 0 or 1 the tests expect.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program through the shell with args pasted in as they are, so a caller has to quote
// each path in it. Standard output and standard error are kept apart, because the tests parse the
// one as JSON and compare the other word for word.
ProgramRun program(const TempDir& dir, const std::string& args) {
  ProgramRun r;
  const std::string errFile = dir.file("stderr.txt");
  // Standard error goes to a file in the test's folder, since the helper captures one stream only.
  // Each run truncates that file, so it has to be read back before the next run, as happens just
  // below.
  r.status = testsupport::run(shellQuote(kProgram) + " " + args + " 2>" + shellQuote(errFile), &r.out);
  const auto bytes = testsupport::readFile(errFile);
  r.err.assign(bytes.begin(), bytes.end());
  return r;
}

// The program's own message: the last line on standard error (the log's
// lines come before it).
std::string lastLine(const std::string& err) {
  // The final newline is left out of the search but kept in the result, so expected texts end in
  // "\n". For "a\nb\n", end is 3, the search from index 2 finds the newline at 1, and "b\n" comes
  // back.
  const size_t end = err.size() > 0 && err.back() == '\n' ? err.size() - 1 : err.size();
  const size_t start = err.rfind('\n', end == 0 ? 0 : end - 1);
  // The start >= end test covers text that is a lone newline: there the search finds that same
  // newline at 0, and the whole text is returned instead of an empty tail. Empty text gives an
  // empty string.
  return err.substr(start == std::string::npos || start >= end ? 0 : start + 1);
}

std::vector<uint8_t> bytesOf(const std::string& path) { return testsupport::readFile(path); }

// The streams of a movie as ffprobe lists them, in track order. If ffprobe fails the result is a
// null JSON value, whose size is 0, so callers assert the size before they index into it.
nlohmann::json probeStreams(const std::string& movie) {
  std::string out;
  if (testsupport::run("/usr/bin/ffprobe -v error -show_streams -of json " + shellQuote(movie), &out) != 0) return {};
  return nlohmann::json::parse(out)["streams"];
}

// A movie ffmpeg made, with a video track and no timecode track.
std::string movieWithoutTimecode(const TempDir& dir) {
  // The path is fixed, so a second call in the same folder makes the same file again (-y
  // overwrites). The five frames are counted again after a timecode track has been added.
  const std::string movie = dir.file("plain.mov");
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which gtest permits only in
  // functions returning void.
  EXPECT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=24 "
                             "-frames:v 5 -c:v mjpeg " + shellQuote(movie) + " 2>&1"),
            0);
  return movie;
}

// Every refused path goes through three doors, Movie::open, inspectMovie and the program's
// commands, and each has to give the same reason.
TEST(PublicMovie, OpeningRefusesWhatIsNoMovieAndSaysWhy) {
  TempDir dir;
  const std::string frame = dir.file("f.0001.dpx");
  testsupport::writeSyntheticDpx(frame);
  testsupport::writeFile(dir.file("empty.mov"), {});
  fs::create_directories(dir.file("folder.mov"));
  // The message is compared whole, so it holds the full text after "seq2mov: ", path included.
  struct Case {
    std::string path;
    seq2mov::Errc code;
    std::string message;
  };
  // Two kinds of notAMovie are covered: a readable file of another format and a file of no bytes.
  // A folder has its own code even though its name ends in .mov.
  const Case cases[] = {
      {dir.file("none.mov"), seq2mov::Errc::fileNotFound, "no file at " + dir.file("none.mov")},
      {dir.file("folder.mov"), seq2mov::Errc::notAFile, dir.file("folder.mov") + " is a folder, not a movie file"},
      {frame, seq2mov::Errc::notAMovie, frame + " could not be read as a movie"},
      {dir.file("empty.mov"), seq2mov::Errc::notAMovie, dir.file("empty.mov") + " could not be read as a movie"},
  };
  for (const Case& c : cases) {
    seq2mov::Movie movie;
    const seq2mov::Status s = movie.open(c.path);
    EXPECT_EQ(s.errorCode(), c.code) << c.path;
    EXPECT_EQ(s.message, c.message);
    EXPECT_FALSE(movie.isOpen());
    EXPECT_TRUE(movie.info().path.empty());
    // Nothing to read or write without a movie.
    seq2mov::FrameSample sample;
    // The failed open must leave the object refusing further work rather than half set up; the
    // save must also fail before it creates its output.
    EXPECT_FALSE(movie.readFrame(0, sample).ok());
    EXPECT_FALSE(movie.save(dir.file("out.mov")).ok());
    EXPECT_FALSE(fs::exists(dir.file("out.mov")));

    seq2mov::MovieInfo info;
    // A value put in beforehand shows that a failed inspectMovie resets the caller's struct; with
    // a fresh struct the zero checked below would prove nothing.
    info.frameCount = 7;
    const seq2mov::Status inspected = seq2mov::inspectMovie(c.path, info);
    EXPECT_EQ(inspected.code, s.code);
    EXPECT_EQ(inspected.message, s.message);
    EXPECT_EQ(info.frameCount, 0);  // nothing left of what was there

    for (const char* command : {"inspect", "save", "add-timecode"}) {
      // Of the three commands only save takes an output path; the other two get the movie path
      // alone.
      const std::string args = std::string(command) + " " + shellQuote(c.path) +
                               (std::string(command) == "save" ? " " + shellQuote(dir.file("out.mov")) : "");
      const ProgramRun r = program(dir, args);
      EXPECT_EQ(r.status, 1) << args;
      EXPECT_EQ(lastLine(r.err), "seq2mov: " + c.message + "\n");
    }
  }
}

// Every field inspect --json prints is the library's MovieInfo, value for
// value, for a reference movie with a frame file gone and for a
// self-contained drop-frame movie.
TEST(PublicMovie, InfoIsWhatInspectJsonPrints) {
  TempDir dir;
  // The last argument is the first frame's timecode with two decimal digits per byte: 0x01020304
  // is 01:02:03:04, the start checked near the end of this test.
  const auto frames = testsupport::writeDpxSequence(dir.file("r"), "r.", 5, 16, 8, 0x01020304);
  seq2mov::ConvertOptions reference;
  reference.reference = true;
  reference.frameRate = seq2mov::FrameRate::Fps23_976;
  reference.reelName = "A001";
  const seq2mov::ConvertResult r1 = seq2mov::convertSequence(frames[0], reference);
  ASSERT_TRUE(r1.status.ok()) << r1.status.message;
  // Removed only after the conversion, so the movie still names five files and one of them can't
  // be found. Removing it earlier would have changed the sequence being converted.
  fs::remove(frames[3]);

  const auto others = testsupport::writeDpxSequence(dir.file("d"), "d.", 4, 12, 6);
  seq2mov::ConvertOptions drop;
  drop.frameRate = seq2mov::FrameRate::Fps29_97;
  // The four frames are labelled 00:59:59;28, 00:59:59;29, 01:00:00;00 and 01:00:00;01. Drop-frame
  // counting skips no labels here, because minute 00 is one of the tens it leaves alone.
  drop.startTimecode = "00:59:59;28";
  drop.codec = seq2mov::Codec::R10g;
  const seq2mov::ConvertResult r2 = seq2mov::convertSequence(others[0], drop);
  ASSERT_TRUE(r2.status.ok()) << r2.status.message;

  for (const std::string& path : {r1.moviePath, r2.moviePath}) {
    seq2mov::Movie movie;
    ASSERT_TRUE(movie.open(path).ok()) << path;
    const seq2mov::MovieInfo& info = movie.info();
    const ProgramRun shown = program(dir, "inspect --json " + shellQuote(path));
    ASSERT_EQ(shown.status, 0) << shown.err;
    const nlohmann::json j = nlohmann::json::parse(shown.out);
    // An unset optional corresponds to JSON null, not to an absent key or a zero. Fields compared
    // without this helper are plain values that are printed in every case.
    const auto orNull = [](const auto& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };

    EXPECT_EQ(j["path"], info.path);
    EXPECT_EQ(j["codecType"], info.codecType);
    EXPECT_EQ(j["codecName"], info.codecName);
    EXPECT_EQ(j["width"], orNull(info.width));
    EXPECT_EQ(j["height"], orNull(info.height));
    EXPECT_EQ(j["aspectRatio"], orNull(info.aspectRatio));
    EXPECT_EQ(j["depth"], info.depth);
    EXPECT_EQ(j["frameRate"]["num"], info.frameRateNum);
    EXPECT_EQ(j["frameRate"]["den"], info.frameRateDen);
    EXPECT_EQ(j["fps"], info.fps);
    EXPECT_EQ(j["frameRateFixed"], orNull(info.frameRateFixed));
    EXPECT_EQ(j["frameCount"], info.frameCount);
    EXPECT_EQ(j["durationSeconds"], orNull(info.durationSeconds));
    EXPECT_EQ(j["gamma"], info.gamma);
    EXPECT_EQ(j["gammaFixed"], info.gammaFixed);
    EXPECT_EQ(j["colorSpace"], info.colorSpace);
    EXPECT_EQ(j["colorMatrix"], info.colorMatrix);
    EXPECT_EQ(j["hasColrGamaInfo"], info.hasColrGamaInfo);
    EXPECT_EQ(j["littleEndianMovieData"], info.littleEndianMovieData);
    EXPECT_EQ(j["pixels"], info.pixels);
    EXPECT_EQ(j["hasTimeCodeTrack"], info.hasTimeCodeTrack);
    EXPECT_EQ(j["timecode"], info.timecode);
    EXPECT_EQ(j["dropFrame"], info.dropFrame);
    EXPECT_EQ(j["reelName"], orNull(info.reelName));
    EXPECT_EQ(j["complete"], orNull(info.complete));
    EXPECT_EQ(j["sequenceFrameCount"], orNull(info.sequenceFrameCount));
    EXPECT_EQ(j["duration"], orNull(info.durationTimecode));
    EXPECT_EQ(j["hasVideoTrack"], info.hasVideoTrack);
    EXPECT_EQ(j["fragmented"], info.fragmented);
    EXPECT_FALSE(j.contains("notShown"));
    EXPECT_TRUE(info.notShown.empty());
    // Fatal on a mismatch, because the loop uses the library's track count to index the JSON
    // array.
    ASSERT_EQ(j["tracks"].size(), info.tracks.size());
    for (size_t i = 0; i < info.tracks.size(); ++i) {
      const seq2mov::TrackInfo& t = info.tracks[i];
      // The whole object is compared, so a key added to or missing from a track's JSON fails here
      // as well as a wrong value.
      EXPECT_EQ(j["tracks"][i], (nlohmann::json{{"type", t.type},
                                                 {"codec", t.codec},
                                                 {"width", t.width},
                                                 {"height", t.height},
                                                 {"sampleCount", t.sampleCount},
                                                 {"enabled", t.enabled}}));
    }
    // The reference key is present for both movies: an object for the one that refers to frame
    // files, null for the self-contained one. Inside it, missing is a count and missingFiles the
    // list of paths.
    if (info.isReference) {
      EXPECT_EQ(j["reference"]["frameFiles"], info.frameFiles);
      EXPECT_EQ(j["reference"]["missing"], info.missingFrameFiles.size());
      EXPECT_EQ(j["reference"]["missingFiles"], info.missingFrameFiles);
    } else {
      EXPECT_TRUE(j["reference"].is_null());
    }
    // No key the comparison above leaves out.
    std::set<std::string> keys;
    // Equality of the sets works both ways: a top-level key that is added or dropped fails. A new
    // field in the JSON therefore needs its comparison above and its name in this list.
    for (const auto& item : j.items()) keys.insert(item.key());
    EXPECT_EQ(keys, (std::set<std::string>{"format", "path", "codecType", "codecName", "width", "height",
                                           "aspectRatio", "depth", "frameRate", "fps", "frameRateFixed",
                                           "frameCount", "durationSeconds", "gamma", "gammaFixed", "colorSpace",
                                           "colorMatrix", "hasColrGamaInfo", "littleEndianMovieData", "pixels",
                                           "hasTimeCodeTrack", "timecode", "dropFrame", "reelName", "duration",
                                           "hasVideoTrack", "fragmented", "tracks", "reference", "complete",
                                           "sequenceFrameCount"}));

    // The text shows the same movie.
    const ProgramRun text = program(dir, "inspect " + shellQuote(path));
    ASSERT_EQ(text.status, 0) << text.err;
    // Only two rates occur in this loop, so fps < 25 is enough to tell the 23.976 movie from the
    // 29.97 one.
    EXPECT_NE(text.out.find("Frame rate:       " + std::string(info.fps < 25 ? "23.976" : "29.97") + " fps (" +
                            info.snappedFrameRateHex + ")\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Timecode:         " + info.timecode), std::string::npos) << text.out;
  }

  // What the conversion asked for is what the facts say.
  seq2mov::MovieInfo info;
  ASSERT_TRUE(seq2mov::inspectMovie(r1.moviePath, info).ok());
  EXPECT_TRUE(info.isReference);
  // Frame files are counted by what the movie names, so the deleted one is still among the five
  // and is listed as missing besides.
  EXPECT_EQ(info.frameFiles, 5);
  EXPECT_EQ(info.missingFrameFiles, std::vector<std::string>{frames[3]});
  // A 16.16 fixed-point rate: 0x17F9DB is 1571291, and 1571291 / 65536 is 23.976 to three places.
  EXPECT_EQ(info.snappedFrameRate, 0x17F9DB);
  EXPECT_EQ(info.snappedFrameRateHex, "0x0017F9DB");
  EXPECT_EQ(info.frameRateNum, 2997);  // 23.976 as the rate table keeps it
  EXPECT_EQ(info.frameRateDen, 125);
  EXPECT_EQ(info.timecode, "01:02:03:04");
  EXPECT_EQ(info.reelName, "A001");
  EXPECT_EQ(info.width, 16);
  // 16 by 8 pixels gives 2.0.
  EXPECT_EQ(info.aspectRatio, 2.0);
  ASSERT_TRUE(seq2mov::inspectMovie(r2.moviePath, info).ok());
  EXPECT_EQ(info.codecType, "R10g");
  EXPECT_TRUE(info.dropFrame);
  EXPECT_EQ(info.timecode, "00:59:59;28");
  // Four frames, written in the same drop-frame notation as the start, with a semicolon before the
  // frame number.
  EXPECT_EQ(info.durationTimecode, "00:00:00;04");
  EXPECT_FALSE(info.isReference);
}

TEST(PublicMovie, FramesReadAsTheirSamplesWithTheirTimecode) {
  TempDir dir;
  // The files carry 10:00:00:00 onwards, while the conversion below asks for 10:00:00:22. The
  // expected words follow the option, which shows that it overrides the frames' own timecode.
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s.", 3, 8, 6, 0x10000000);
  seq2mov::ConvertOptions o;
  o.frameRate = seq2mov::FrameRate::Fps24;
  o.startTimecode = "10:00:00:22";
  const seq2mov::ConvertResult r = seq2mov::convertSequence(frames[0], o);
  ASSERT_TRUE(r.status.ok()) << r.status.message;

  seq2mov::Movie movie;
  ASSERT_TRUE(movie.open(r.moviePath).ok());
  // Each byte holds two decimal digits, hours first. At 24 frames a second the label after frame
  // 23 is 10:00:01:00, hence 0x10000100 and not 0x10000024.
  const uint32_t words[] = {0x10000022, 0x10000023, 0x10000100};  // 22, 23, then the next second
  for (int32_t i = 0; i < 3; ++i) {
    seq2mov::FrameSample frame;
    ASSERT_TRUE(movie.readFrame(i, frame).ok()) << i;
    EXPECT_EQ(frame.index, i);
    EXPECT_EQ(frame.bytes, testsupport::expectedPixelBytes(frames[static_cast<size_t>(i)])) << i;
    // Four bytes for each of the 8 x 6 pixels: 192, the number the program prints further down.
    EXPECT_EQ(frame.size, 8u * 6 * 4);
    EXPECT_EQ(frame.dpxTimecode, words[i]) << i;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", words[i]);
    EXPECT_EQ(frame.dpxTimecodeHex, hex);
  }
  seq2mov::FrameSample sizeOnly;
  // With false as the third argument the sample's bytes are not handed over, but its size is still
  // reported.
  ASSERT_TRUE(movie.readFrame(1, sizeOnly, false).ok());
  EXPECT_TRUE(sizeOnly.bytes.empty());
  EXPECT_EQ(sizeOnly.size, 8u * 6 * 4);
  const ProgramRun shown = program(dir, "inspect --frame 2 " + shellQuote(r.moviePath));
  EXPECT_NE(shown.out.find("Frame 2:          DPX timecode 0x10000100, sample of 192 bytes\n"), std::string::npos)
      << shown.out;

  // Past the end, and before the start.
  for (int32_t index : {3, -1}) {
    seq2mov::FrameSample frame;
    const seq2mov::Status s = movie.readFrame(index, frame);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.message, "frame " + std::to_string(index) + " of " + r.moviePath +
                             " can't be read (the movie has 3 frames)");
    EXPECT_EQ(frame.size, 0u);
  }
  const ProgramRun past = program(dir, "inspect --frame 3 " + shellQuote(r.moviePath));
  EXPECT_EQ(past.status, 1);
  // A frame that can't be read fails the whole command: not even the movie's other facts are
  // printed ahead of the error.
  EXPECT_EQ(past.out, "");
  EXPECT_EQ(lastLine(past.err), "seq2mov: frame 3 of " + r.moviePath + " can't be read (the movie has 3 frames)\n");

  // A reference movie's frame whose file is gone: the cause is named, and
  // the program says the same.
  seq2mov::ConvertOptions ref;
  ref.reference = true;
  // A name of its own keeps this movie apart from the self-contained one made above from the same
  // frames.
  ref.movieName = "ref";
  const seq2mov::ConvertResult rr = seq2mov::convertSequence(frames[0], ref);
  ASSERT_TRUE(rr.status.ok()) << rr.status.message;
  // The movie is made first and opened after the file has gone: opening succeeds, and only reading
  // that frame fails.
  fs::remove(frames[1]);
  seq2mov::Movie refMovie;
  ASSERT_TRUE(refMovie.open(rr.moviePath).ok());
  seq2mov::FrameSample gone;
  const seq2mov::Status s = refMovie.readFrame(1, gone);
  EXPECT_FALSE(s.ok());
  // rfind with position 0 tests for a prefix. The cause after "; " is left open here, but the
  // program's line below has to repeat it exactly.
  EXPECT_EQ(s.message.rfind("frame 1 of " + rr.moviePath + " can't be read (the movie has 3 frames; ", 0), 0u)
      << s.message;
  const ProgramRun missing = program(dir, "inspect --frame 1 " + shellQuote(rr.moviePath));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(lastLine(missing.err), "seq2mov: " + s.message + "\n");
}

TEST(PublicMovie, SaveFlattenAndAddTimecodeAsFfprobeReadsThem) {
  TempDir dir;
  // A frame is 64 x 32 pixels of 4 bytes, 8192 bytes, large enough for file sizes to tell a movie
  // holding its frames from one that only refers to them.
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s.", 4, 64, 32, 0x01000000);
  seq2mov::ConvertOptions o;
  o.reference = true;
  const seq2mov::ConvertResult r = seq2mov::convertSequence(frames[0], o);
  ASSERT_TRUE(r.status.ok()) << r.status.message;
  seq2mov::Movie movie;
  ASSERT_TRUE(movie.open(r.moviePath).ok());

  // Flattened: the frames' data in the new file, decoded by ffprobe.
  const std::string flat = dir.file("flat.mov");
  // Ten bytes of junk at the output path: flatten has to replace an existing file, not refuse it
  // or write into it.
  testsupport::writeFile(flat, std::vector<uint8_t>(10, 7));  // replaced
  ASSERT_TRUE(movie.flatten(flat).ok());
  const std::string saved = dir.file("saved.mov");
  ASSERT_TRUE(movie.save(saved).ok());
  EXPECT_EQ(testsupport::probeVideoFrameCount(flat), 4);
  EXPECT_EQ(testsupport::probeVideoFrameCount(saved), 4);
  // The flattened file must exceed the four frames' 32768 bytes, and the saved one must stay below
  // the 8192 of a single frame, so it can't contain even one.
  EXPECT_GT(fs::file_size(flat), 4u * 64 * 32 * 4);
  EXPECT_LT(fs::file_size(saved), 64u * 32 * 4);
  seq2mov::MovieInfo info;
  ASSERT_TRUE(seq2mov::inspectMovie(flat, info).ok());
  EXPECT_FALSE(info.isReference);
  ASSERT_TRUE(seq2mov::inspectMovie(saved, info).ok());
  EXPECT_TRUE(info.isReference);
  seq2mov::Movie flatMovie;
  ASSERT_TRUE(flatMovie.open(flat).ok());
  for (int32_t i = 0; i < 4; ++i) {
    seq2mov::FrameSample frame;
    ASSERT_TRUE(flatMovie.readFrame(i, frame).ok());
    EXPECT_EQ(frame.bytes, testsupport::expectedPixelBytes(frames[static_cast<size_t>(i)])) << i;
  }

  // Refused: over a file the movie reads, and into a folder that isn't
  // there; what was at the path stays.
  const auto frameBefore = bytesOf(frames[2]);
  // The cause is searched for anywhere in the message. For the missing folder only the closing
  // words are given, because the reason before them isn't fixed by this test.
  struct Refusal {
    std::string out;
    std::string cause;
  };
  const Refusal refusals[] = {
      {frames[2], "could not write " + frames[2] + ": the movie reads its media data from that file; " + frames[2] +
                      " is left as it was"},
      {dir.file("nowhere/x.mov"), "; " + dir.file("nowhere/x.mov") + " is left as it was"},
  };
  for (const Refusal& c : refusals) {
    for (bool flatten : {false, true}) {
      const seq2mov::Status s = flatten ? movie.flatten(c.out) : movie.save(c.out);
      EXPECT_FALSE(s.ok()) << c.out;
      EXPECT_NE(s.message.find(c.cause), std::string::npos) << s.message;
      const char* command = flatten ? "flatten" : "save";
      // The program opens the movie from its path while the library's call used the object already
      // open; both have to arrive at the same message.
      const ProgramRun shown = program(dir, std::string(command) + " " + shellQuote(r.moviePath) + " " + shellQuote(c.out));
      EXPECT_EQ(shown.status, 1);
      EXPECT_EQ(lastLine(shown.err), "seq2mov: " + s.message + "\n");
    }
  }
  EXPECT_EQ(bytesOf(frames[2]), frameBefore);
  // The refusal must not create the missing parent folder along the way.
  EXPECT_FALSE(fs::exists(dir.file("nowhere")));

  // A converted movie has its timecode track already.
  seq2mov::Status s = movie.addTimecodeTrack();
  EXPECT_EQ(s.message, r.moviePath + " already has a timecode track");

  const std::string plain = movieWithoutTimecode(dir);
  ASSERT_EQ(probeStreams(plain).size(), 1u);
  seq2mov::Movie untimed;
  ASSERT_TRUE(untimed.open(plain).ok());
  EXPECT_FALSE(untimed.info().hasTimeCodeTrack);
  // The track is written into the movie's own file: there is no output path, and ffprobe finds the
  // change at the same path below.
  s = untimed.addTimecodeTrack();
  ASSERT_TRUE(s.ok()) << s.message;
  // The object's facts are brought up to date by the call itself, without opening the movie again.
  EXPECT_TRUE(untimed.info().hasTimeCodeTrack);
  EXPECT_EQ(untimed.info().timecode, "00:00:00:00");
  // The second attempt is refused on the same object, and at the end of the test on a freshly
  // opened one, so the answer comes from the file as well as from memory.
  s = untimed.addTimecodeTrack();
  EXPECT_EQ(s.message, plain + " already has a timecode track");
  const nlohmann::json streams = probeStreams(plain);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1]["codec_tag_string"], "tmcd");
  // ffprobe reports the start timecode on the video stream too, which shows that the new track is
  // tied to the video and not merely present.
  EXPECT_EQ(streams[0]["tags"]["timecode"], "00:00:00:00");
  EXPECT_EQ(testsupport::probeVideoFrameCount(plain), 5);
  seq2mov::Movie reopened;
  ASSERT_TRUE(reopened.open(plain).ok());
  EXPECT_TRUE(reopened.info().hasTimeCodeTrack);
  EXPECT_EQ(reopened.addTimecodeTrack().message, plain + " already has a timecode track");
}

// The preview's pixels are the upper eight bits of the frame's 10-bit
// components, as ImageMagick reads the PNG.
TEST(PublicPreview, WritesTheFramesUpperBitsAsPng) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s.", 1, 8, 6);
  const std::string png = dir.file("p.png");
  const seq2mov::Status s = seq2mov::writePreview(frames[0], png);
  ASSERT_TRUE(s.ok()) << s.message;
  std::string rgba;
  ASSERT_EQ(testsupport::run("/usr/bin/convert " + shellQuote(png) + " -depth 8 rgba:-", &rgba), 0);
  const std::vector<uint8_t> words = testsupport::expectedPixelBytes(frames[0]);
  // Both sizes are fatal checks, because the loop walks the two buffers with one index. That works
  // since a packed 10-bit pixel and an RGBA pixel both take 4 bytes.
  ASSERT_EQ(rgba.size(), 8u * 6 * 4);
  ASSERT_EQ(words.size(), rgba.size());
  for (size_t i = 0; i < words.size(); i += 4) {
    // The pixel's bytes are joined with the highest first. Red then lies in bits 31-22, green in
    // 21-12 and blue in 11-2, with the lowest two bits unused.
    const uint32_t w = (uint32_t{words[i]} << 24) | (uint32_t{words[i + 1]} << 16) | (uint32_t{words[i + 2]} << 8) |
                       words[i + 3];
    // Each shift drops a component's two lowest bits along with everything below, and the cast
    // cuts off what lies above. Full green alone is 0x003FF000; shifted right by 14 it is 0xFF.
    // The preview is opaque, so alpha is 0xFF.
    const uint8_t expected[4] = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 14),
                                 static_cast<uint8_t>(w >> 4), 0xFF};
    for (size_t c = 0; c < 4; ++c) {
      ASSERT_EQ(static_cast<uint8_t>(rgba[i + c]), expected[c]) << "pixel " << i / 4 << " component " << c;
    }
  }
}

TEST(PublicPreview, RefusesWithTheProgramsMessages) {
  TempDir dir;
  const std::string frame = dir.file("f.dpx");
  testsupport::writeSyntheticDpx(frame);
  const std::string deep = dir.file("deep.dpx");
  // A well-formed DPX file with an alpha channel, so it is refused for its pixel layout and not
  // for being damaged or of another format.
  ASSERT_EQ(testsupport::run("/usr/bin/convert -size 8x6 plasma: -alpha on -channel A -evaluate set 50% -depth 10 " + shellQuote("dpx:" + deep)), 0);
  testsupport::writeFile(dir.file("notes.txt"), {'h', 'i', '!', '!', '\n'});
  fs::create_directories(dir.file("folder.png"));
  struct Case {
    std::string frame;
    std::string png;
    std::string message;  // the start of the status's message
  };
  // Messages that end at an open parenthesis leave the detailed cause unpinned; the comparison
  // with the program's output still covers it in full.
  const Case cases[] = {
      {frame, frame, frame + " is the frame file itself; nothing written"},
      {frame, dir.file("folder.png"), dir.file("folder.png") + " is a folder, not a regular file"},
      {dir.file("notes.txt"), dir.file("a.png"), dir.file("notes.txt") + " is not a usable DPX or Cineon frame file ("},
      {deep, dir.file("b.png"), deep + " is not a usable DPX or Cineon frame file (10-bit RGBA"},
      {dir.file("none.dpx"), dir.file("c.png"), dir.file("none.dpx") + " is not a usable DPX or Cineon frame file ("},
  };
  const auto frameBefore = bytesOf(frame);
  for (const Case& c : cases) {
    const seq2mov::Status s = seq2mov::writePreview(c.frame, c.png);
    EXPECT_FALSE(s.ok()) << c.message;
    EXPECT_EQ(s.message.rfind(c.message, 0), 0u) << s.message;
    const ProgramRun shown = program(dir, "preview " + shellQuote(c.frame) + " -o " + shellQuote(c.png));
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(lastLine(shown.err), "seq2mov: " + s.message + "\n");
    // In the first case the output is the frame itself, which does exist; its bytes are compared
    // after the loop instead. The folder case passes because a directory isn't a regular file.
    if (c.png != frame) {
      EXPECT_FALSE(fs::is_regular_file(c.png)) << c.png;
    }
  }
  EXPECT_EQ(bytesOf(frame), frameBefore);
}

}  // namespace

namespace {

// Whether the movie says it is whole, and of how many frames.
std::pair<std::optional<bool>, std::optional<int64_t>> completenessOf(const std::string& movie) {
  // Two empty optionals mean that the movie carries no record, which differs from a record saying
  // it isn't whole.
  seq2mov::MovieInfo info;
  EXPECT_TRUE(seq2mov::inspectMovie(movie, info).ok()) << movie;
  return {info.complete, info.sequenceFrameCount};
}

}  // namespace

// The movie's record of its sequence lives in its header, which save,
// flatten and add-timecode write anew: each keeps it, for a whole movie
// (self-contained or reference) and a stopped one alike.
TEST(PublicMovie, SaveFlattenAndAddTimecodeKeepTheSequenceRecord) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s.", 6, 64, 32, 0x01000000);
  for (const bool stopped : {false, true}) {
    for (const bool reference : {false, true}) {
      // A reference movie's frames go in without a stop between them.
      if (stopped && reference) continue;
      // Three rounds run: whole self-contained, whole reference, stopped self-contained. The trace
      // names the round in any failure.
      SCOPED_TRACE(std::string(stopped ? "stopped" : "whole") + (reference ? ", reference" : ", self-contained"));
      seq2mov::ConvertOptions o;
      o.reference = reference;
      o.outputDirectory = dir.file("");
      // A stopped movie takes only an empty place.
      fs::remove(dir.file("s._.mov"));
      // Stops once two frames are in.
      const seq2mov::ProgressCallback progress = [stopped](const seq2mov::Progress& p) {
        // Returning false asks the conversion to stop; a whole run returns true throughout.
        return !stopped || p.framesDone < 2;
      };
      const seq2mov::ConvertResult r = seq2mov::convertSequence(frames[0], o, progress);
      // The path is checked and not the status, since a stopped conversion still has to leave a
      // movie to work with.
      ASSERT_FALSE(r.moviePath.empty()) << r.status.message;
      // The count is that of the sequence, so it is 6 for the stopped movie too, although fewer
      // frames are in it.
      const auto expected = std::make_pair(std::optional<bool>(!stopped), std::optional<int64_t>(6));
      ASSERT_EQ(completenessOf(r.moviePath), expected);
      if (stopped) {
        // Makes sure the stop took effect; otherwise the round would test a whole movie twice.
        ASSERT_LT(testsupport::probeVideoFrameCount(r.moviePath), 6);
      }

      seq2mov::Movie movie;
      ASSERT_TRUE(movie.open(r.moviePath).ok());
      EXPECT_EQ(movie.info().complete, expected.first);
      const std::string flat = dir.file("flat.mov");
      const std::string saved = dir.file("saved.mov");
      ASSERT_TRUE(movie.flatten(flat).ok());
      ASSERT_TRUE(movie.save(saved).ok());
      EXPECT_EQ(completenessOf(flat), expected);
      EXPECT_EQ(completenessOf(saved), expected);
    }
  }

  // add-timecode, on a movie without a timecode track that carries the
  // record (an ffmpeg movie given one, as a flatten writes it).
  const std::string plain = movieWithoutTimecode(dir);
  const std::string marked = dir.file("marked.mov");
  {
    // This is the toolbox's global Movie handle, not seq2mov::Movie. Handles are released by hand,
    // and the source has to stay alive until the flatten has written its copy.
    Movie source = nullptr;
    ASSERT_EQ(NewMovieFromPath(plain, &source), noErr);
    // The record {8, 5} reads back below as a sequence of 8 frames that isn't whole; the movie
    // itself has 5.
    SetMovieSequenceCompleteness(source, SequenceCompleteness{8, 5});
    Handle target = nullptr;
    OSType targetType = 0;
    ASSERT_EQ(NewDataReferenceFromFullPath(marked, kQTNativeDefaultPathStyle, 0, &target, &targetType), noErr);
    Movie written =
        FlattenMovieDataToDataRef(source, 0, target, targetType, 0, 0, createMovieFileDeleteCurFile);
    ASSERT_NE(written, nullptr);
    DisposeMovie(written);
    DisposeHandle(target);
    DisposeMovie(source);
  }
  const auto short8 = std::make_pair(std::optional<bool>(false), std::optional<int64_t>(8));
  ASSERT_EQ(completenessOf(marked), short8);
  seq2mov::Movie untimed;
  ASSERT_TRUE(untimed.open(marked).ok());
  ASSERT_TRUE(untimed.addTimecodeTrack().ok());
  EXPECT_TRUE(untimed.info().hasTimeCodeTrack);
  // The optional is compared with false, so an unset value fails too: losing the record can't pass
  // as "not complete".
  EXPECT_EQ(untimed.info().complete, false);
  // Read again from the file, because the open object could still hold the record after the
  // rewritten header had lost it.
  EXPECT_EQ(completenessOf(marked), short8);
  // ffmpeg's movie itself says nothing.
  EXPECT_EQ(completenessOf(plain), std::make_pair(std::optional<bool>(), std::optional<int64_t>()));
}
