// The inspect, flatten, save and add-timecode commands, run as a program on
// movies made by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/AtomParser.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

namespace {

using testsupport::shellQuote;
using testsupport::TempDir;

// SEQ2MOV_BINARY_DIR is a macro not defined here, so it has to come from the build. The program is
// run by this full path, and a copy elsewhere on PATH is not picked up by mistake.
const std::string kProgram = std::string(SEQ2MOV_BINARY_DIR) + "/seq2mov";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The args string goes into a shell command as it is, so callers pass paths through shellQuote
// first. Standard error goes to stderr.txt inside tmp and is overwritten by the next call. A test
// that lists a directory of results therefore needs a folder of its own, or stderr.txt would be
// counted too.
Outcome seq2mov(const TempDir& tmp, const std::string& args) {
  Outcome o;
  const std::string errFile = tmp.file("stderr.txt");
  const int rc = testsupport::run(shellQuote(kProgram) + " " + args + " 2>" + shellQuote(errFile), &o.out);
  o.status = rc;
  // The lambda is called on the spot and turns the bytes into a string. If the shell never created
  // the file, err is left empty and the read is not attempted.
  o.err = std::filesystem::exists(errFile) ? [&] {
    const auto b = testsupport::readFile(errFile);
    return std::string(b.begin(), b.end());
  }()
                                           : "";
  return o;
}

// Makes five 64x48 frames of 10-bit RGB, 4 bytes a pixel. An empty timecode leaves the option out,
// so the movie has no timecode track, which the add-timecode tests need to start from. The rate
// may be a fraction such as 24000/1001, and it reaches the shell unquoted.
bool makeMovie(const std::string& path, const std::string& rate, const std::string& timecode) {
  std::string cmd = "/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=" + rate +
                    " -frames:v 5 -c:v r10k";
  if (!timecode.empty()) cmd += " -timecode " + shellQuote(timecode);
  return testsupport::run(cmd + " " + shellQuote(path) + " 2>&1") == 0;
}

TEST(InspectCommand, JsonDescribesTheMovie) {
  TempDir tmp;
  const std::string movie = tmp.file("t.mov");
  ASSERT_TRUE(makeMovie(movie, "25", "01:02:03:04"));
  const Outcome o = seq2mov(tmp, "inspect --json --frame 2 " + shellQuote(movie));
  ASSERT_EQ(o.status, 0) << o.err;
  const auto j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["codecType"], "R10k");
  EXPECT_EQ(j["width"], 64);
  EXPECT_EQ(j["height"], 48);
  // The rate is 16.16 fixed point: 25 * 65536 = 0x190000.
  EXPECT_EQ(j["frameRateFixed"], 0x190000);
  EXPECT_EQ(j["frameCount"], 5);
  EXPECT_EQ(j["hasTimeCodeTrack"], true);
  EXPECT_EQ(j["littleEndianMovieData"], false);
  EXPECT_EQ(j["timecode"], "01:02:03:04");
  EXPECT_EQ(j["duration"], "00:00:00:05");
  // One byte holds two decimal digits, so 01:02:03:04 is 0x01020304. Frames are numbered from 0,
  // so --frame 2 is two frames past the start: 04 + 2 = 06.
  EXPECT_EQ(j["frame"]["dpxTimecode"], 0x01020306);
  EXPECT_EQ(j["frame"]["sampleSize"], 64 * 48 * 4);
  // These keys are checked for presence and their values are left open.
  for (const char* key : {"codecName", "aspectRatio", "depth", "gamma", "colorSpace", "hasColrGamaInfo"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  const Outcome text = seq2mov(tmp, "inspect " + shellQuote(movie));
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("01:02:03:04"), std::string::npos) << text.out;
}

// Status 1 means that the command was understood but the movie could not be used, and 2 that the
// command line itself was wrong. Scripts can tell the two apart, so both are pinned here.
TEST(InspectCommand, ErrorsAndUsage) {
  TempDir tmp;
  // Read as an atom header, four bytes of 1 give a size of 0x01010101, far more than the 64 bytes
  // there are.
  testsupport::writeFile(tmp.file("junk.mov"), std::vector<uint8_t>(64, 1));
  const Outcome missing = seq2mov(tmp, "inspect " + shellQuote(tmp.file("none.mov")));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no file at"), std::string::npos) << missing.err;
  const Outcome junk = seq2mov(tmp, "inspect " + shellQuote(tmp.file("junk.mov")));
  EXPECT_EQ(junk.status, 1);
  EXPECT_NE(junk.err.find("could not be read as a movie"), std::string::npos) << junk.err;
  EXPECT_EQ(seq2mov(tmp, "inspect").status, 2);
  EXPECT_EQ(seq2mov(tmp, "flatten only-one.mov").status, 2);
  for (const char* command : {"inspect", "flatten", "save", "add-timecode"}) {
    const Outcome help = seq2mov(tmp, std::string(command) + " --help");
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_NE(help.out.find("Exit status"), std::string::npos) << command;
  }
}

TEST(WriteCommands, FlattenSaveAndAddTimecode) {
  TempDir tmp;
  const std::string movie = tmp.file("t.mov");
  // The movie is made without a timecode so that add-timecode can succeed once further down. That
  // step changes the movie in place, so flatten and save run before it.
  ASSERT_TRUE(makeMovie(movie, "24000/1001", ""));
  // flatten and save replace what is at the output path.
  testsupport::writeFile(tmp.file("flat.mov"), std::vector<uint8_t>(100, 9));
  ASSERT_EQ(seq2mov(tmp, "flatten " + shellQuote(movie) + " " + shellQuote(tmp.file("flat.mov"))).status, 0);
  ASSERT_EQ(seq2mov(tmp, "save " + shellQuote(movie) + " " + shellQuote(tmp.file("saved.mov"))).status, 0);
  // The five frames alone take 5 * 64 * 48 * 4 = 61440 bytes. A saved movie refers to the media in
  // the original, so it stays well under a quarter of the size; a copy of the frames would fail
  // here.
  EXPECT_LT(std::filesystem::file_size(tmp.file("saved.mov")), std::filesystem::file_size(movie) / 4);
  for (const char* name : {"flat.mov", "saved.mov"}) {
    const Outcome o = seq2mov(tmp, "inspect --json " + shellQuote(tmp.file(name)));
    ASSERT_EQ(o.status, 0) << name << o.err;
    const auto j = nlohmann::json::parse(o.out);
    EXPECT_EQ(j["frameCount"], 5) << name;
    // This is the rate as the decimal 23.976: 23.976 * 65536 = 1571291.1, and 0x17F9DB is 1571291.
    // The exact fraction 24000/1001 would give 1571292, so the comparison is sensitive to how the
    // rate is worked out.
    EXPECT_EQ(j["frameRateFixed"], 0x17F9DB) << name;
  }
  // The movie's user data travel with it.
  for (const char* name : {"flat.mov", "saved.mov"}) {
    testsupport::AtomParser p;
    ASSERT_TRUE(p.open(tmp.file(name))) << p.error();
    EXPECT_TRUE(p.find("moov/udta").has_value()) << name;
  }
  // Writing over the movie's own media is refused.
  const Outcome own = seq2mov(tmp, "save " + shellQuote(movie) + " " + shellQuote(movie));
  EXPECT_EQ(own.status, 1);
  EXPECT_NE(own.err.find("reads its media data from that file"), std::string::npos) << own.err;

  // The first call gives the movie its track and the second must find it there, so the order of
  // the two matters.
  ASSERT_EQ(seq2mov(tmp, "add-timecode " + shellQuote(movie)).status, 0);
  const Outcome again = seq2mov(tmp, "add-timecode " + shellQuote(movie));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already has a timecode track"), std::string::npos);
  std::string probe;
  ASSERT_EQ(testsupport::run("/usr/bin/ffprobe -v error -show_streams -of json " + shellQuote(movie), &probe), 0);
  const auto streams = nlohmann::json::parse(probe)["streams"];
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1]["codec_tag_string"], "tmcd");
  // ffprobe shows the start timecode on the video stream when the video track refers to the
  // timecode track, so this checks the link between the tracks as well as the start at zero.
  EXPECT_EQ(streams[0]["tags"]["timecode"], "00:00:00:00");
}

// add-timecode updates the movie in place with two flushes (the new header,
// then the old one given up). Whichever fails, the message says what the
// file holds, as read back; an interrupted flush is tried again.
TEST(WriteCommands, AddTimecodeSaysWhatAFailedFlushLeft) {
  if (testsupport::run("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace to inject the failures";
  TempDir tmp;
  const std::string original = tmp.file("t.mov");
  ASSERT_TRUE(makeMovie(original, "24", ""));
  // One injected failure and what must follow from it: the exit status, the words shown and the
  // state of the file afterwards.
  struct Case {
    const char* inject;
    int status;
    const char* says;   // in standard error; "" for none
    bool timecode;      // the file has the track afterwards
    bool asItWas;       // byte for byte
  };
  // when=N makes the Nth fsync fail and lets the others through. A failed first flush must leave
  // the old movie; a failed second one comes when the new header is already in force, so the track
  // is there although the status is 1. EINTR is no real failure: the run must end with status 0
  // and print nothing.
  const Case cases[] = {
      {"fsync:error=EIO:when=1", 1, "m.mov is left as it was (read back: no timecode track)", false, true},
      {"fsync:error=EIO:when=2", 1, "m.mov has the timecode track now (read back), but it may not have reached the disk",
       true, false},
      {"fsync:error=EINTR:when=1", 0, "", true, false},
      {"fsync:error=EINTR:when=2", 0, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inject);
    const std::string movie = tmp.file("m.mov");
    // Each case starts from a fresh copy, since a case that adds the track would make the next one
    // fail with "already has a timecode track". Without overwrite_existing, copy_file reports an
    // error when m.mov is there.
    std::filesystem::copy_file(original, movie, std::filesystem::copy_options::overwrite_existing);
    std::string shown;
    // Running from inside the folder lets the movie be named m.mov, so the expected messages hold
    // no temporary path. strace writes its log to /dev/null because the output is compared with an
    // empty string below. Leak detection is turned off because LeakSanitizer does not work under
    // ptrace, which strace uses.
    const int status = testsupport::run("cd " + shellQuote(tmp.path()) + " && ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e inject=" +
                                            c.inject + " " + shellQuote(kProgram) + " add-timecode m.mov 2>&1",
                                        &shown);
    EXPECT_EQ(status, c.status) << shown;
    // A failure must give its cause as well as the state of the file. A retried flush must not be
    // mentioned at all.
    if (*c.says != '\0') {
      EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
      EXPECT_NE(shown.find("input/output error"), std::string::npos) << shown;
    } else {
      EXPECT_EQ(shown, "");
    }
    // The file is read by a separate run with no failures injected, so the program's own account
    // of it is checked from outside.
    const Outcome read = seq2mov(tmp, "inspect --json " + shellQuote(movie));
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(nlohmann::json::parse(read.out)["hasTimeCodeTrack"], c.timecode) << read.out;
    if (c.asItWas) {
      EXPECT_EQ(testsupport::readFile(movie), testsupport::readFile(original));
    }
  }
}

// Movies made by the convert command read back as what was converted:
// timecode from the first DPX frame, drop-frame timing, the byte order of
// the frames; a flattened reference movie decodes like the self-contained one.
TEST(InspectCommand, ConvertedMoviesReadBack) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.file("seq"));
  std::filesystem::create_directories(tmp.file("le"));
  // The seed differs from frame to frame, so the pictures do too, and a repeated or swapped frame
  // would show in the checksums below. The timecode is the same in all three frames. The second
  // folder gets the same pictures as rewritten by oiiotool, to have frames of the other byte
  // order.
  for (int i = 0; i < 3; ++i) {
    const std::string frame = tmp.file("seq/f." + std::to_string(1000 + i) + ".dpx");
    ASSERT_EQ(testsupport::run("/usr/bin/convert -size 32x16 -seed " + std::to_string(i) +
                               " plasma:fractal -depth 10 -define dpx:television.time.code=10:11:12:13 dpx:" +
                               shellQuote(frame) + " 2>&1"),
              0);
    ASSERT_EQ(testsupport::run("oiiotool " + shellQuote(frame) + " -o " +
                               shellQuote(tmp.file("le/g." + std::to_string(1000 + i) + ".dpx")) + " 2>&1"),
              0);
  }
  // The movies get a folder to themselves because its entries are counted and indexed below.
  const std::string out = tmp.file("out");
  std::filesystem::create_directories(out);
  for (const char* kind : {"--reference", "--self-contained"}) {
    // kind[2] is the first letter after the two dashes: 'r' in --reference gives the name ref, and
    // 's' in --self-contained gives self.
    ASSERT_EQ(seq2mov(tmp, "convert -o " + shellQuote(out) + " --rate 29.97df " + kind + " --custom-name " +
                               (kind[2] == 'r' ? "ref" : "self") + " " + shellQuote(tmp.file("seq/f.1000.dpx")))
                  .status,
              0);
  }
  ASSERT_EQ(seq2mov(tmp, "convert -o " + shellQuote(out) + " --self-contained --custom-name le " +
                             shellQuote(tmp.file("le/g.1000.dpx")))
                .status,
            0);
  std::vector<std::string> movies;
  for (const auto& e : std::filesystem::directory_iterator(out)) movies.push_back(e.path().string());
  // A directory is listed in no set order. Sorting puts le at 0, ref at 1 and self at 2, and the
  // indexes below rely on this.
  std::sort(movies.begin(), movies.end());
  ASSERT_EQ(movies.size(), 3u);  // le, ref, self
  // Starts at 1 to pass over le, which was converted without --rate and has frames of the other
  // byte order.
  for (size_t i = 1; i < 3; ++i) {
    const Outcome o = seq2mov(tmp, "inspect --json --frame 1 " + shellQuote(movies[i]));
    ASSERT_EQ(o.status, 0) << o.err;
    const auto j = nlohmann::json::parse(o.out);
    EXPECT_EQ(j["frameCount"], 3);
    EXPECT_EQ(j["frameRateFixed"], 0x1DF851);
    // The semicolon before the frames marks drop-frame counting, asked for with 29.97df.
    EXPECT_EQ(j["timecode"], "10:11:12;13");
    // The header of the second frame says 10:11:12:13 like the first, so the 14 can come only from
    // counting on from the start of the movie: 13 + 1.
    EXPECT_EQ(j["frame"]["dpxTimecode"], 0x10111214);
    EXPECT_EQ(j["frame"]["sampleSize"], 32 * 16 * 4);
    EXPECT_EQ(j["littleEndianMovieData"], false);
  }
  const auto le = nlohmann::json::parse(seq2mov(tmp, "inspect --json " + shellQuote(movies[0])).out);
  EXPECT_EQ(le["littleEndianMovieData"], true);

  const std::string flat = tmp.file("flat.mov");
  ASSERT_EQ(seq2mov(tmp, "flatten " + shellQuote(movies[1]) + " " + shellQuote(flat)).status, 0);
  // With the source frames gone, the flattened movie can be decoded only from media it holds
  // itself. This has to come after flatten, which still reads the frames through the reference
  // movie.
  std::filesystem::remove_all(tmp.file("seq"));
  // framemd5 prints one line for each decoded frame, after header lines starting with '#' that
  // grep takes out. The pipeline returns grep's status, which is 1 when no line is left, so
  // expecting 0 also rules out an empty result. Mapping 0:v:0 leaves the timecode track out of the
  // comparison.
  auto md5 = [](const std::string& path) {
    std::string hashes;
    EXPECT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -i " + shellQuote(path) +
                                   " -map 0:v:0 -f framemd5 - 2>/dev/null | grep -v '^#'",
                               &hashes),
              0);
    return hashes;
  };
  const std::string flatFrames = md5(flat);
  // Counted first, because two movies that both decoded short could still compare equal.
  EXPECT_EQ(std::count(flatFrames.begin(), flatFrames.end(), '\n'), 3);
  EXPECT_EQ(flatFrames, md5(movies[2]));
}

// seq2mov's own movies at every rate of the table, with and without a
// timecode track: the rate, frame count and duration are the true ones,
// measured from the video's frame duration.
TEST(InspectCommand, OwnMoviesAtEveryRateShowTheirTrueDuration) {
  struct Rate {
    const char* name;
    int fixedRate;
    const char* duration;          // of 30 frames, without a timecode track
    const char* durationWithTrack;  // the track counts drop-frame at 29.97df
  };
  // Durations are seconds and leftover frames at the rounded rate: 30 frames are 1 second and 6
  // frames at 24, 2 seconds at 15, and less than a second at 50, hence 00:00:00:30. Drop-frame
  // skips numbers at the start of a minute, so within the first second it changes the separator
  // and not the digits.
  const Rate rates[] = {
      {"14.985", 0xEFC29, "00:00:02:00", "00:00:02:00"},   {"15", 0xF0000, "00:00:02:00", "00:00:02:00"},
      {"23.976", 0x17F9DB, "00:00:01:06", "00:00:01:06"},  {"24", 0x180000, "00:00:01:06", "00:00:01:06"},
      {"25", 0x190000, "00:00:01:05", "00:00:01:05"},      {"29.97df", 0x1DF851, "00:00:01:00", "00:00:01;00"},
      {"29.97", 0x1DF851, "00:00:01:00", "00:00:01:00"},   {"30", 0x1E0000, "00:00:01:00", "00:00:01:00"},
      {"50", 0x320000, "00:00:00:30", "00:00:00:30"},      {"59.94", 0x3BF0A3, "00:00:00:30", "00:00:00:30"},
      {"60", 0x3C0000, "00:00:00:30", "00:00:00:30"},
  };
  TempDir tmp;
  const auto plain = testsupport::writeDpxSequence(tmp.file("plain"), "p", 30);
  // The last argument gives these frames a timecode, which the plain ones lack. It is zero, and
  // zero must count as a timecode: the movies made from it are expected to have a track.
  const auto timed = testsupport::writeDpxSequence(tmp.file("timed"), "t", 30, 8, 6, 0x00000000);
  int n = 0;
  for (const Rate& r : rates) {
    for (const bool withTrack : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (withTrack ? " with" : " without") + " a timecode track");
      // Each of the 22 runs, 11 rates with and without a track, writes a movie of its own, m0 to
      // m21. convert adds an underscore to the custom name, so m0 is read back as m0_.mov.
      const std::string name = "m" + std::to_string(n++);
      const Outcome c = seq2mov(tmp, "convert -o " + shellQuote(tmp.path()) + " --rate " + r.name + " --custom-name " +
                                         name + " " + shellQuote(withTrack ? timed[0] : plain[0]));
      ASSERT_EQ(c.status, 0) << c.err;
      const Outcome o = seq2mov(tmp, "inspect --json " + shellQuote(tmp.file(name + "_.mov")));
      ASSERT_EQ(o.status, 0) << o.err;
      const auto j = nlohmann::json::parse(o.out);
      EXPECT_EQ(j["hasTimeCodeTrack"], withTrack);
      EXPECT_EQ(j["frameCount"], 30);
      EXPECT_EQ(j["frameRateFixed"], r.fixedRate);
      EXPECT_EQ(j["duration"], withTrack ? r.durationWithTrack : r.duration);
      EXPECT_EQ(j["hasVideoTrack"], true);
      EXPECT_EQ(j["fragmented"], false);
    }
  }
  // A 29.97 fps H.264 movie of 30 frames (time scale 30000, frames of 1001).
  const std::string h264 = tmp.file("h264.mov");
  // B-frames are stored in another order than they are shown in, so the movie also has composition
  // offsets. They must not change the count or the duration: 30 frames of 1001/30000 s are 1.001
  // s, shown as 00:00:01:00 with a colon, since no track asks for drop-frame.
  ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=30000/1001 "
                             "-frames:v 30 -c:v libx264 -bf 2 " + shellQuote(h264) + " 2>&1"),
            0);
  const auto j = nlohmann::json::parse(seq2mov(tmp, "inspect --json " + shellQuote(h264)).out);
  EXPECT_EQ(j["frameCount"], 30);
  EXPECT_EQ(j["frameRateFixed"], 0x1DF851);
  EXPECT_EQ(j["duration"], "00:00:01:00");
}

TEST(InspectCommand, AudioOnlyAndFragmentedMoviesSaySoAndFail) {
  TempDir tmp;
  const std::string audio = tmp.file("audio.mov");
  const std::string fragmented = tmp.file("frag.mp4");
  ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i sine=d=0.5 -c:a pcm_s16le " +
                             shellQuote(audio) + " 2>&1"),
            0);
  // empty_moov writes a movie header without samples, and the frames follow in fragments. A reader
  // of the header alone would find no frames.
  ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=25 "
                             "-frames:v 10 -c:v libx264 -movflags frag_keyframe+empty_moov " +
                             shellQuote(fragmented) + " 2>&1"),
            0);
  // The description still goes to standard output although the status is 1, so both streams are
  // checked.
  const Outcome a = seq2mov(tmp, "inspect " + shellQuote(audio));
  EXPECT_EQ(a.status, 1);
  EXPECT_NE(a.out.find("Video:            none (no video track)"), std::string::npos) << a.out;
  EXPECT_EQ(a.out.find("720"), std::string::npos) << "no invented frame size\n" << a.out;
  EXPECT_NE(a.err.find("the movie has no video track"), std::string::npos) << a.err;
  const Outcome aj = seq2mov(tmp, "inspect --json " + shellQuote(audio));
  EXPECT_EQ(aj.status, 1);
  const auto audioJson = nlohmann::json::parse(aj.out);
  // Unknown values are null and not 0, so that a script can't take them for measurements.
  EXPECT_EQ(audioJson["hasVideoTrack"], false);
  EXPECT_TRUE(audioJson["width"].is_null() && audioJson["height"].is_null()) << aj.out;
  // No video, no frame rate to count a duration in: none is made up.
  EXPECT_TRUE(audioJson["duration"].is_null() && audioJson["frameRateFixed"].is_null()) << aj.out;

  const Outcome f = seq2mov(tmp, "inspect " + shellQuote(fragmented));
  EXPECT_EQ(f.status, 1);
  EXPECT_NE(f.out.find("Duration:         not known (fragmented)"), std::string::npos) << f.out;
  EXPECT_NE(f.err.find("fragmented ('moof')"), std::string::npos) << f.err;
  const Outcome fj = seq2mov(tmp, "inspect --json " + shellQuote(fragmented));
  EXPECT_EQ(fj.status, 1);
  const auto j = nlohmann::json::parse(fj.out);
  EXPECT_EQ(j["fragmented"], true);
  EXPECT_TRUE(j.contains("notShown"));
  // Neither a duration nor a rate that the frames read can't give.
  EXPECT_TRUE(j["duration"].is_null() && j["durationSeconds"].is_null()) << fj.out;
  EXPECT_TRUE(j["frameRateFixed"].is_null()) << fj.out;
}

// Movies made by ffmpeg with tables seq2mov does not interpret: H.264 with
// B-frames ('ctts'), HEVC in MP4 ('ctts', 'sdtp'), ProRes with PCM audio,
// ProRes with a non-square pixel aspect ('tapt' in its track). After
// flatten, save and add-timecode, ffprobe sees the same packets (pts, dts,
// durations, flags) in every stream and ffmpeg decodes the same frames; the
// kept atoms are there byte for byte.
TEST(WriteCommands, ForeignMoviesKeepTheirTables) {
  // One foreign movie and what must survive in it. With audio set, a sine tone is added as a
  // second input and its packets are compared too.
  struct Case {
    const char* name;
    const char* encode;  // ffmpeg arguments after the inputs
    bool audio;
    std::vector<std::string> keptAtoms;  // paths whose bytes must survive
  };
  const Case cases[] = {
      {"bframes.mov", "-frames:v 30 -c:v libx264 -bf 2", false, {"moov/trak/mdia/minf/stbl/ctts"}},
      {"hevc.mp4", "-frames:v 30 -c:v libx265 -x265-params log-level=none:bframes=2", false,
       {"moov/trak/mdia/minf/stbl/ctts", "moov/trak/mdia/minf/stbl/sdtp"}},
      {"prores-pcm.mov", "-frames:v 20 -t 0.8 -c:v prores_ks -c:a pcm_s16le", true, {}},
      {"aspect.mov", "-frames:v 5 -c:v prores_ks -vf setsar=2", false, {"moov/trak/tapt", "moov/xtra"}},
  };
  // An atom of no known kind in the movie header ('xtra', after ffmpeg's
  // own, which end the file), as other tools add theirs.
  const auto addMovieAtom = [](const std::string& path) {
    std::vector<uint8_t> b = testsupport::readFile(path);
    testsupport::AtomParser p;
    if (!p.open(path)) return false;
    const auto moov = p.find("moov");
    // The new atom is put at the end of the file, which is inside moov only if moov comes last.
    // Nothing before it moves, so the sample offsets in the tables stay right. An 8-byte header
    // means that the size is the 32-bit number at the start of moov, the one rewritten below.
    if (!moov || moov->fileOffset + moov->size != b.size() || moov->headerSize != 8) return false;
    const uint8_t atom[] = {0, 0, 0, 12, 'x', 't', 'r', 'a', 1, 2, 3, 4};
    b.insert(b.end(), std::begin(atom), std::end(atom));
    const uint32_t size = static_cast<uint32_t>(moov->size + sizeof atom);
    // Writes the size high byte first. A moov of 1000 bytes grows to 1012, 0x3F4, and is stored as
    // 00 00 03 F4.
    for (int i = 0; i < 4; ++i) b[moov->fileOffset + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
    testsupport::writeFile(path, b);
    return true;
  };
  TempDir tmp;
  // Packets of one stream, and the decoded frames' checksums, as the peers
  // see them; save's output refers to the original by alias, which ffmpeg
  // follows when asked to.
  const auto packets = [&](const std::string& movie, const char* stream) {
    std::string out;
    EXPECT_EQ(testsupport::run("/usr/bin/ffprobe -v error -enable_drefs 1 -select_streams " + std::string(stream) +
                                   " -show_entries packet=pts,dts,duration,flags -of csv " + shellQuote(movie),
                               &out),
              0);
    return out;
  };
  // No stream is mapped, so ffmpeg takes the video and, where there is one, the audio. It does not
  // pick timecode tracks by itself, so the track that add-timecode adds leaves this output
  // unchanged.
  const auto frames = [&](const std::string& movie) {
    std::string out;
    EXPECT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -enable_drefs 1 -i " + shellQuote(movie) +
                                   " -f framemd5 - | grep -v '^#'",
                               &out),
              0);
    return out;
  };
  const auto atomBytes = [](const std::string& movie, const std::string& path) {
    testsupport::AtomParser p;
    // A movie that can't be opened and an atom that is not there both give an empty result. Two
    // empty results would compare equal, so the caller first checks that the original has the
    // atom.
    if (!p.open(movie)) return std::vector<uint8_t>{};
    const auto atom = p.find(path);
    if (!atom) return std::vector<uint8_t>{};
    return p.bytes(*atom, 0, atom->size);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = tmp.file(c.name);
    // The tone has to come before the encoding options, since ffmpeg applies options to the file
    // named after them. Both generators run without end; -frames:v and, for the tone, -t stop
    // them: 20 frames at 25 fps are 0.8 s.
    ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=25 " +
                               std::string(c.audio ? "-f lavfi -i sine " : "") + c.encode + " " +
                               shellQuote(original) + " 2>&1"),
              0);
    if (std::find(c.keptAtoms.begin(), c.keptAtoms.end(), "moov/xtra") != c.keptAtoms.end()) {
      ASSERT_TRUE(addMovieAtom(original));
    }
    const std::string video = packets(original, "v:0");
    const std::string audio = c.audio ? packets(original, "a:0") : "";
    const std::string decoded = frames(original);
    ASSERT_FALSE(video.empty());
    for (const std::string& path : c.keptAtoms) ASSERT_FALSE(atomBytes(original, path).empty()) << path;

    const std::string flat = tmp.file(std::string("flat-") + c.name);
    const std::string saved = tmp.file(std::string("saved-") + c.name);
    const std::string timed = tmp.file(std::string("timed-") + c.name);
    ASSERT_EQ(seq2mov(tmp, "flatten " + shellQuote(original) + " " + shellQuote(flat)).status, 0);
    ASSERT_EQ(seq2mov(tmp, "save " + shellQuote(original) + " " + shellQuote(saved)).status, 0);
    // add-timecode works in place, so it gets a copy. The original must stay unchanged, because it
    // is the reference for the comparisons and the saved movie still reads its media from it.
    std::filesystem::copy_file(original, timed);
    const Outcome added = seq2mov(tmp, "add-timecode " + shellQuote(timed));
    ASSERT_EQ(added.status, 0) << added.err;
    for (const std::string& written : {flat, saved, timed}) {
      SCOPED_TRACE(written);
      // Streams are chosen by kind, v:0 and a:0, so an added timecode track doesn't shift what is
      // compared.
      EXPECT_EQ(packets(written, "v:0"), video);
      if (c.audio) {
        EXPECT_EQ(packets(written, "a:0"), audio);
      }
      EXPECT_EQ(frames(written), decoded);
      for (const std::string& path : c.keptAtoms) EXPECT_EQ(atomBytes(written, path), atomBytes(original, path)) << path;
    }
  }
}

// Movies that can't be written again whole are left as they were, and
// flatten and add-timecode say why: an encrypted MP4 (ffmpeg's CENC) finds
// its samples' keys by file offsets ('saio'), which a rewritten movie would
// point at the wrong bytes; a fragmented MP4 keeps samples in 'moof' atoms
// that are not read (its header rewritten in place would orphan them).
TEST(WriteCommands, MoviesThatCantBeRewrittenWholeAreLeftAsTheyWere) {
  const struct {
    const char* name;
    const char* encode;
    const char* why;
  } cases[] = {
      {"enc.mp4",
       "-c:v libx264 -encryption_scheme cenc-aes-ctr -encryption_key 76a6c65c5ea762046bd749a2e632ccbb "
       "-encryption_kid a7e61c373e219033c21091fa607bf3b8",
       "holds 'saio'"},
      {"frag.mp4", "-c:v libx264 -movflags frag_keyframe+empty_moov", "the movie is fragmented"},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = tmp.file(c.name);
    ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=25 "
                               "-frames:v 10 " + std::string(c.encode) + " " + shellQuote(movie) + " 2>&1"),
              0);
    // Taken before any command runs, to show after flatten and add-timecode that a refusal wrote
    // nothing into the movie.
    const std::vector<uint8_t> before = testsupport::readFile(movie);
    const std::string flatPath = tmp.file(std::string("flat-") + c.name);
    const Outcome flat = seq2mov(tmp, "flatten " + shellQuote(movie) + " " + shellQuote(flatPath));
    EXPECT_EQ(flat.status, 1);
    EXPECT_NE(flat.err.find(c.why), std::string::npos) << flat.err;
    // A refused flatten must not leave even a partial file at a path that was free.
    EXPECT_FALSE(std::filesystem::exists(flatPath));
    const Outcome timed = seq2mov(tmp, "add-timecode " + shellQuote(movie));
    EXPECT_EQ(timed.status, 1);
    EXPECT_NE(timed.err.find(c.why), std::string::npos) << timed.err;
    EXPECT_EQ(testsupport::readFile(movie), before);
    // A save refused so leaves what was at its path, not a stub of a movie.
    const std::string savedPath = tmp.file(std::string("saved-") + c.name);
    testsupport::writeFile(savedPath, {'o', 'l', 'd'});
    const Outcome saved = seq2mov(tmp, "save " + shellQuote(movie) + " " + shellQuote(savedPath));
    EXPECT_EQ(saved.status, 1);
    EXPECT_NE(saved.err.find(c.why), std::string::npos) << saved.err;
    EXPECT_EQ(testsupport::readFile(savedPath), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
}

}  // namespace

// Counts in plain inspect read right for one as for many: "1 frame file",
// "1 sample", "the movie has 1 frame".
TEST(InspectCommand, CountsOfOneAreSingular) {
  TempDir tmp;
  for (const int count : {1, 2}) {
    const std::string name = "c" + std::to_string(count);
    const auto frames = testsupport::writeDpxSequence(tmp.file(name), name, count);
    ASSERT_EQ(seq2mov(tmp, "convert -q --reference " + shellQuote(frames[0])).status, 0);
    // Without -o the movie is written beside its frames, under their base name and an underscore.
    const std::string movie = tmp.file(name + "/" + name + "_.mov");
    const Outcome o = seq2mov(tmp, "inspect " + shellQuote(movie));
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string one = count == 1 ? "" : "s";
    // The line end is part of the text looked for, so "1 frame files" or a wrong count of missing
    // files would not match.
    EXPECT_NE(o.out.find("Reference movie:  " + std::to_string(count) + " frame file" + one + ", 0 missing\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find(", " + std::to_string(count) + " sample" + one + "\n"), std::string::npos) << o.out;
    // Frame 7 is past the end of both movies, so the message has to give the count.
    const Outcome past = seq2mov(tmp, "inspect --frame 7 " + shellQuote(movie));
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("(the movie has " + std::to_string(count) + " frame" + one), std::string::npos)
        << past.err;
    // The search above would also find "1 frame" inside "1 frames", so the wrong plural is ruled
    // out separately.
    EXPECT_EQ(past.err.find("1 frames"), std::string::npos) << past.err;
  }
}
