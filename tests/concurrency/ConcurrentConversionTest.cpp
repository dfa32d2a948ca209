// Two callers of the public interface on two threads at once: two sequences
// converted side by side (two self-contained movies with checksums, then a
// self-contained one beside a reference one), each call with its own
// progress callback and its own log; then the movies inspected, verified,
// searched for, opened, flattened and previewed side by side. Built on its
// own so that CI can run it under ThreadSanitizer without building the rest
// of the suite that way; a race fails the run there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "seq2mov/seq2mov.h"
#include "support/AtomParser.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"
#include "translator/TranslatorTestSupport.h"

using testsupport::TempDir;

namespace {

// A sequence of synthetic frames NAME.NNNN.dpx in a folder of its own, the
// numbers in `numbers` (a gap among them is a warning), each frame's pixels
// from a seed no other sequence of the test uses.
struct Sequence {
  std::string folder;
  std::string name;  // "alpha."
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::string> frames;
};

Sequence writeSequence(const std::string& folder, const std::string& name, uint32_t width, uint32_t height,
                       const std::vector<int>& numbers, uint32_t firstSeed) {
  std::filesystem::create_directories(folder);
  Sequence s{folder, name, width, height, {}};
  uint32_t seed = firstSeed;
  for (const int n : numbers) {
    char file[32];
    std::snprintf(file, sizeof file, "%04d.dpx", n);
    testsupport::SyntheticFrameOptions o;
    o.width = width;
    o.height = height;
    o.seed = seed++;
    s.frames.push_back(folder + "/" + name + file);
    testsupport::writeSyntheticDpx(s.frames.back(), o);
  }
  return s;
}

std::vector<int> numbered(int first, int last, int skipFrom = 0, int skipTo = -1) {
  std::vector<int> out;
  for (int n = first; n <= last; ++n) {
    if (n < skipFrom || n > skipTo) out.push_back(n);
  }
  return out;
}

// What ffmpeg's decoder gives (planes G, B, R of 16-bit little-endian words,
// gbrp10le) for the frames' big-endian pixel words, one frame after another.
std::string expectedDecodedFrames(const Sequence& s) {
  std::string out;
  for (const std::string& frame : s.frames) {
    const std::vector<uint8_t> words = testsupport::expectedPixelBytes(frame);
    const size_t n = words.size() / 4;
    std::string planes(n * 6, '\0');
    for (size_t i = 0; i < n; ++i) {
      const uint32_t w = uint32_t{words[4 * i]} << 24 | uint32_t{words[4 * i + 1]} << 16 |
                         uint32_t{words[4 * i + 2]} << 8 | uint32_t{words[4 * i + 3]};
      const uint32_t components[3] = {(w >> 12) & 0x3FF, (w >> 2) & 0x3FF, (w >> 22) & 0x3FF};
      for (size_t p = 0; p < 3; ++p) {
        planes[p * n * 2 + 2 * i] = static_cast<char>(components[p] & 0xFF);
        planes[p * n * 2 + 2 * i + 1] = static_cast<char>(components[p] >> 8);
      }
    }
    out += planes;
  }
  return out;
}

std::string decodedByFfmpeg(const std::string& movie) {
  std::string out;
  const int status = testsupport::run("/usr/bin/ffmpeg -nostdin -v error -i " + testsupport::shellQuote(movie) +
                                          " -map 0:v:0 -f rawvideo -pix_fmt gbrp10le - 2>/dev/null",
                                      &out);
  EXPECT_EQ(status, 0) << "ffmpeg could not decode " << movie;
  return out;
}

// One caller's conversion and all it was told.
struct Conversion {
  std::string startFrame;
  seq2mov::ConvertOptions options;
  seq2mov::ConvertResult result;
  std::vector<seq2mov::Progress> progress;
  std::vector<std::thread::id> progressThreads;
  std::vector<std::string> log;
  std::thread::id thread;
};

// Converts with the caller's own progress callback and own log.
void convert(Conversion& c) {
  c.thread = std::this_thread::get_id();
  seq2mov::ConvertCallbacks callbacks;
  callbacks.log = [&c](const std::string& line) { c.log.push_back(line); };
  callbacks.progress = [&c](const seq2mov::Progress& p) {
    c.progress.push_back(p);
    c.progressThreads.push_back(std::this_thread::get_id());
    return true;
  };
  const seq2mov::ConversionReport report = seq2mov::convertPaths({c.startFrame}, c.options, callbacks);
  ASSERT_EQ(report.sequences.size(), 1u) << report.status.message;
  c.result = report.sequences.front();
}

// Runs each task on a thread of its own, all let go at the same moment.
void atOnce(const std::vector<std::function<void()>>& tasks) {
  std::latch start(static_cast<std::ptrdiff_t>(tasks.size()));
  std::vector<std::thread> threads;
  for (const std::function<void()>& task : tasks) {
    threads.emplace_back([&start, &task] {
      start.arrive_and_wait();
      task();
    });
  }
  for (std::thread& t : threads) t.join();
}

// Lines that reach the process-wide log while it lives: with each call given
// a log callback of its own, none should.
class StrayLines {
 public:
  StrayLines() {
    seq2mov::setLogHandler([this](const std::string& line) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(line);
    });
  }
  ~StrayLines() { seq2mov::setLogHandler(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

bool anyLineHas(const std::vector<std::string>& lines, const std::string& fragment) {
  for (const std::string& line : lines) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

// What one side of a pair converts, and how its movie is checked.
struct Side {
  const Sequence* sequence = nullptr;
  seq2mov::ConvertOptions options;
  std::string movie;      // the path the movie must take
  std::string leftover;   // an interrupted run's temporary file beside it
  std::string warning;    // the sequence's one warning (its gap)
};

class ConcurrentCalls : public ::testing::Test {
 protected:
  TempDir dir;
  // Different sizes, different numbering, different gaps, different pixels.
  Sequence alpha = writeSequence(dir.file("a"), "alpha.", 64, 48, numbered(1, 14, 6, 7), 100);
  Sequence beta = writeSequence(dir.file("b"), "beta.", 40, 30, numbered(1001, 1018, 1010, 1010), 200);

  Side selfContained() const {
    Side s{&alpha, {}, alpha.folder + "/alpha_.mov", alpha.folder + "/.alpha_.mov.seq2mov-partial-AAAAAA",
           alpha.frames.front() + ": frames 6-7 missing"};
    s.options.reelName = "REEL_A";  // logged: the frames have no timecode to carry it
    s.options.checksums = seq2mov::Checksum::md5;
    return s;
  }
  Side other(bool reference) const {
    Side s{&beta, {}, beta.folder + "/beta_.mov", beta.folder + "/.beta_.mov.seq2mov-partial-BBBBBB",
           beta.frames.front() + ": frame 1010 missing"};
    s.options.reelName = "REEL_B";
    s.options.reference = reference;
    if (!reference) s.options.checksums = seq2mov::Checksum::xxh128;
    s.options.codec = seq2mov::Codec::R10g;
    s.options.frameRate = seq2mov::FrameRate::Fps25;
    return s;
  }
  static Conversion conversionOf(const Side& side) {
    Conversion c;
    c.startFrame = side.sequence->frames.front();
    c.options = side.options;
    return c;
  }
};

// A reference movie's samples, read through its data references by the
// test's own atom walker, are exactly its frames' pixel data. (ffmpeg reads
// a track's samples through one data reference only, so it can't decode a
// movie whose frames are in files of their own; it still counts them.)
void expectReferencesAreFrames(const std::string& movie, const Sequence& s) {
  testsupport::AtomParser parser;
  ASSERT_TRUE(parser.open(movie)) << parser.error();
  const std::vector<translator_test::StoredSample> samples = translator_test::storedVideoSamples(parser, movie);
  ASSERT_EQ(samples.size(), s.frames.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].file, s.frames[i]);
    EXPECT_TRUE(translator_test::readRange(samples[i].file, samples[i].offset, samples[i].size) ==
                testsupport::expectedPixelBytes(s.frames[i]))
        << movie << ": sample " << i + 1 << " is not the pixel data of " << s.frames[i];
  }
  EXPECT_EQ(testsupport::probeVideoFrameCount(movie), static_cast<int>(s.frames.size()));
}

// Each conversion's result, progress and log are its own, and each movie
// holds exactly its own frames: a self-contained one beside another, and
// beside a reference one.
TEST_F(ConcurrentCalls, TwoConversionsAtOnceEachWithItsOwnProgressAndLog) {
  for (const bool reference : {false, true}) {
    SCOPED_TRACE(reference ? "self-contained and reference" : "two self-contained");
    const Side sides[2] = {selfContained(), other(reference)};
    // A temporary file an interrupted run left beside each movie: removing
    // it is logged, with its path, into the log of the caller that removes it.
    for (const Side& side : sides) testsupport::writeFile(side.leftover, {1, 2, 3});

    StrayLines stray;
    Conversion conversions[2] = {conversionOf(sides[0]), conversionOf(sides[1])};
    atOnce({[&] { convert(conversions[0]); }, [&] { convert(conversions[1]); }});
    EXPECT_EQ(stray.lines(), std::vector<std::string>{});

    for (size_t k = 0; k < 2; ++k) {
      const Side& side = sides[k];
      const Side& otherSide = sides[1 - k];
      const Conversion& c = conversions[k];
      const Sequence& sequence = *side.sequence;
      SCOPED_TRACE(c.startFrame);
      const auto frames = static_cast<int32_t>(sequence.frames.size());
      ASSERT_TRUE(c.result.status.ok()) << c.result.status.message;
      EXPECT_EQ(c.result.moviePath, side.movie);
      EXPECT_EQ(c.result.framesFound, frames);
      EXPECT_EQ(c.result.framesInMovie, frames);
      EXPECT_EQ(c.result.warnings, std::vector<std::string>{side.warning});
      const std::string manifest =
          !side.options.checksums ? ""
          : *side.options.checksums == seq2mov::Checksum::md5 ? side.movie + ".md5"
                                                              : side.movie + ".xxh128";
      EXPECT_EQ(c.result.manifestPath, manifest);

      // Progress: only this sequence's, on the caller's own thread, counting
      // up to its own frames (a reference movie reports only its end).
      ASSERT_FALSE(c.progress.empty());
      for (size_t i = 0; i < c.progress.size(); ++i) {
        EXPECT_EQ(c.progress[i].startFrame, c.startFrame);
        EXPECT_EQ(c.progress[i].frames, frames);
        EXPECT_EQ(c.progressThreads[i], c.thread);
        if (i > 0) {
          EXPECT_GE(c.progress[i].framesDone, c.progress[i - 1].framesDone);
        }
      }
      EXPECT_EQ(c.progress.size(), side.options.reference ? 1u : static_cast<size_t>(frames) + 1);
      EXPECT_TRUE(c.progress.back().finished);
      EXPECT_EQ(c.progress.back().framesDone, frames);

      // The log: this sequence's lines, none of the other's.
      EXPECT_TRUE(anyLineHas(c.log, "Removed " + side.leftover + ", left by an interrupted run"))
          << testing::PrintToString(c.log);
      EXPECT_TRUE(anyLineHas(c.log, "The first frame of " + c.startFrame + " has no timecode"))
          << testing::PrintToString(c.log);
      EXPECT_TRUE(anyLineHas(c.log, "reel name \"" + *side.options.reelName + "\" is not stored"))
          << testing::PrintToString(c.log);
      EXPECT_FALSE(anyLineHas(c.log, otherSide.sequence->folder + "/")) << testing::PrintToString(c.log);
      EXPECT_FALSE(anyLineHas(c.log, *otherSide.options.reelName)) << testing::PrintToString(c.log);
      EXPECT_FALSE(std::filesystem::exists(side.leftover));

      if (side.options.reference) {
        expectReferencesAreFrames(c.result.moviePath, sequence);
      } else {
        const std::string decoded = decodedByFfmpeg(c.result.moviePath);
        const std::string frameBytes = expectedDecodedFrames(sequence);
        // Compared whole: thousands of differing bytes printed say nothing.
        EXPECT_TRUE(decoded == frameBytes) << c.result.moviePath << " does not decode to its frames ("
                                           << decoded.size() << " bytes decoded, " << frameBytes.size()
                                           << " expected)";
      }
    }
    EXPECT_TRUE(testsupport::partialFiles(dir.path()).empty());
  }
}

// Two movies inspected and verified at once, each against its own frames:
// the self-contained one against its manifest, the reference one against the
// frame files it names. Each thread checks both movies, in opposite orders,
// so each movie is also read by two calls at once, and searches for the
// sequences in between.
TEST_F(ConcurrentCalls, TwoInspectionsAndVerificationsAtOnce) {
  Conversion a = conversionOf(selfContained());
  Conversion b = conversionOf(other(true));
  convert(a);
  convert(b);
  ASSERT_TRUE(a.result.status.ok()) << a.result.status.message;
  ASSERT_TRUE(b.result.status.ok()) << b.result.status.message;
  // A frame of the reference movie's sequence rewritten with its pixels
  // elsewhere in the file: its verification must name that frame, and the
  // other movie's must find nothing wrong.
  testsupport::SyntheticFrameOptions moved;
  moved.width = beta.width;
  moved.height = beta.height;
  moved.dataOffset = 4096;
  moved.seed = 999;
  testsupport::writeSyntheticDpx(beta.frames[3], moved);

  struct Check {
    const Conversion* conversion = nullptr;
    const Sequence* sequence = nullptr;
    seq2mov::MovieInfo info;
    seq2mov::Status inspected;
    seq2mov::VerifyResult verification;
    seq2mov::Status verified;
  };
  // checks[thread][movie]: movie 0 is a's, 1 is b's.
  Check checks[2][2];
  for (auto& row : checks) {
    row[0].conversion = &a;
    row[0].sequence = &alpha;
    row[1].conversion = &b;
    row[1].sequence = &beta;
  }
  const auto check = [](Check& c) {
    c.inspected = seq2mov::inspectMovie(c.conversion->result.moviePath, c.info);
    c.verified = seq2mov::verifyMovie(c.conversion->result.moviePath, {}, c.verification);
  };
  // And each thread searches the folder for its sequences meanwhile (which
  // logs each movie and manifest as a file it can't identify).
  seq2mov::SequenceList found[2];
  const StrayLines searchLog;
  atOnce({[&] {
            check(checks[0][0]);
            found[0] = seq2mov::findSequences({dir.path()}, true);
            check(checks[0][1]);
          },
          [&] {
            check(checks[1][1]);
            found[1] = seq2mov::findSequences({dir.path()}, true);
            check(checks[1][0]);
          }});
  for (const seq2mov::SequenceList& list : found) {
    EXPECT_EQ(list.startFrames, (std::vector<std::string>{alpha.frames.front(), beta.frames.front()}));
  }

  for (const auto& row : checks) {
    for (const Check& c : row) {
      SCOPED_TRACE(c.conversion->result.moviePath);
      const auto frames = static_cast<int64_t>(c.sequence->frames.size());
      ASSERT_TRUE(c.inspected.ok()) << c.inspected.message;
      EXPECT_EQ(c.info.width, static_cast<int32_t>(c.sequence->width));
      EXPECT_EQ(c.info.height, static_cast<int32_t>(c.sequence->height));
      EXPECT_EQ(c.info.frameCount, frames);
      EXPECT_EQ(c.info.isReference, c.conversion->options.reference);
      EXPECT_EQ(c.info.codecType, c.conversion->options.codec == seq2mov::Codec::R10k ? "R10k" : "R10g");
      EXPECT_EQ(c.verification.samples, frames);
    }
    const Check& self = row[0];
    EXPECT_TRUE(self.verified.ok()) << self.verified.message;
    EXPECT_EQ(self.verification.basis, "manifest");
    EXPECT_EQ(self.verification.manifest, a.result.manifestPath);
    EXPECT_EQ(self.verification.verified, static_cast<int64_t>(alpha.frames.size()));
    EXPECT_TRUE(self.verification.problems.empty());

    const Check& ref = row[1];
    EXPECT_FALSE(ref.verified.ok());
    EXPECT_EQ(ref.verification.basis, "references");
    EXPECT_EQ(ref.verification.verified, static_cast<int64_t>(beta.frames.size()) - 1);
    ASSERT_EQ(ref.verification.problems.size(), 1u);
    EXPECT_EQ(ref.verification.problems[0].frame, 1004);
    EXPECT_EQ(ref.verification.problems[0].sample, 4);
    EXPECT_EQ(ref.verification.problems[0].file, "beta.1004.dpx");
  }
}

// Two movies opened as Movie objects on two threads at once, one each: every
// frame read back, a self-contained copy flattened (the reference movie's
// copy then decodes with ffmpeg to its frames), a timecode track added to
// the copy, and a preview of a frame written; the previews are the bytes a
// preview written alone has.
TEST_F(ConcurrentCalls, TwoMoviesOpenedFlattenedAndPreviewedAtOnce) {
  Conversion a = conversionOf(selfContained());
  Conversion b = conversionOf(other(true));
  convert(a);
  convert(b);
  ASSERT_TRUE(a.result.status.ok()) << a.result.status.message;
  ASSERT_TRUE(b.result.status.ok()) << b.result.status.message;

  struct Work {
    const Conversion* conversion = nullptr;
    const Sequence* sequence = nullptr;
    std::string flat;
    std::string png;
    seq2mov::Status opened, flattened, timecodeAdded, previewed;
    std::vector<std::vector<unsigned char>> frameBytes;
    bool flatHasTimecode = false;
  };
  Work work[2];
  work[0] = {&a, &alpha, dir.file("a-flat.mov"), dir.file("a.png"), {}, {}, {}, {}, {}, false};
  work[1] = {&b, &beta, dir.file("b-flat.mov"), dir.file("b.png"), {}, {}, {}, {}, {}, false};
  const auto run = [](Work& w) {
    seq2mov::Movie movie;
    w.opened = movie.open(w.conversion->result.moviePath);
    if (!w.opened) return;
    for (int32_t i = 0; i < movie.info().frameCount; ++i) {
      seq2mov::FrameSample frame;
      if (!movie.readFrame(i, frame)) break;
      w.frameBytes.push_back(frame.bytes);
    }
    w.flattened = movie.flatten(w.flat);
    seq2mov::Movie copy;
    if (w.flattened && copy.open(w.flat)) {
      w.timecodeAdded = copy.addTimecodeTrack();
      w.flatHasTimecode = copy.info().hasTimeCodeTrack;
    }
    w.previewed = seq2mov::writePreview(w.sequence->frames[2], w.png);
  };
  {
    const StrayLines quiet;
    atOnce({[&] { run(work[0]); }, [&] { run(work[1]); }});
  }

  for (const Work& w : work) {
    SCOPED_TRACE(w.conversion->result.moviePath);
    ASSERT_TRUE(w.opened.ok()) << w.opened.message;
    ASSERT_EQ(w.frameBytes.size(), w.sequence->frames.size());
    for (size_t i = 0; i < w.frameBytes.size(); ++i) {
      const std::vector<uint8_t> expected = testsupport::expectedPixelBytes(w.sequence->frames[i]);
      EXPECT_TRUE(std::vector<uint8_t>(w.frameBytes[i].begin(), w.frameBytes[i].end()) == expected)
          << "frame " << i << " is not " << w.sequence->frames[i];
    }
    ASSERT_TRUE(w.flattened.ok()) << w.flattened.message;
    EXPECT_TRUE(w.timecodeAdded.ok()) << w.timecodeAdded.message;
    EXPECT_TRUE(w.flatHasTimecode);
    EXPECT_TRUE(decodedByFfmpeg(w.flat) == expectedDecodedFrames(*w.sequence))
        << w.flat << " does not decode to the frames of " << w.conversion->startFrame;
    ASSERT_TRUE(w.previewed.ok()) << w.previewed.message;
    const std::string alone = w.png + ".alone.png";
    ASSERT_TRUE(seq2mov::writePreview(w.sequence->frames[2], alone).ok());
    EXPECT_TRUE(testsupport::readFile(w.png) == testsupport::readFile(alone)) << w.png;
  }
}

// Two calls at once, each converting three sequences two at a time: the
// threads each call starts work for it alone, so its callbacks hear of its
// own sequences only, and its log gets the lines of its own jobs.
TEST_F(ConcurrentCalls, TwoCallsAtOnceEachConvertingSeveralSequencesAtATime) {
  struct Call {
    std::string folder;
    std::vector<Sequence> sequences;
    seq2mov::ConvertOptions options;
    seq2mov::ConversionReport report;
    std::mutex mutex;  // the callbacks come from the call's job threads
    std::vector<std::string> log;
    std::vector<std::string> progressed;  // start frames the progress callbacks named
    std::vector<std::string> running;     // start frames the run progress named
    std::vector<std::string> finished;    // start frames sequenceFinished named
  };
  Call calls[2];
  for (int k = 0; k < 2; ++k) {
    Call& call = calls[k];
    call.folder = dir.file(k == 0 ? "x" : "y");
    for (int n = 0; n < 3; ++n) {
      call.sequences.push_back(writeSequence(call.folder + "/" + std::to_string(n), "shot.", 32, 16, numbered(1, 6),
                                             static_cast<uint32_t>(1000 * (k + 1) + 10 * n)));
    }
    call.options.jobs = 2;
    call.options.reelName = k == 0 ? "REEL_X" : "REEL_Y";
    call.options.reference = k == 1;
    if (k == 0) call.options.checksums = seq2mov::Checksum::xxh128;
  }
  const auto run = [](Call& call) {
    seq2mov::ConvertCallbacks callbacks;
    callbacks.log = [&call](const std::string& line) {
      const std::lock_guard lock(call.mutex);
      call.log.push_back(line);
    };
    callbacks.progress = [&call](const seq2mov::Progress& p) {
      const std::lock_guard lock(call.mutex);
      call.progressed.push_back(p.startFrame);
      return true;
    };
    callbacks.runProgress = [&call](const seq2mov::RunProgress& p) {
      const std::lock_guard lock(call.mutex);
      call.running.insert(call.running.end(), p.running.begin(), p.running.end());
    };
    callbacks.sequenceFinished = [&call](const seq2mov::ConvertResult& r) {
      const std::lock_guard lock(call.mutex);
      call.finished.push_back(r.startFrame);
    };
    std::vector<std::string> paths;
    for (const Sequence& s : call.sequences) paths.push_back(s.folder);
    call.report = seq2mov::convertPaths(paths, call.options, callbacks);
  };
  StrayLines stray;
  atOnce({[&] { run(calls[0]); }, [&] { run(calls[1]); }});
  EXPECT_EQ(stray.lines(), std::vector<std::string>{});

  for (int k = 0; k < 2; ++k) {
    const Call& call = calls[k];
    const Call& other = calls[1 - k];
    SCOPED_TRACE(call.folder);
    ASSERT_TRUE(call.report.ok()) << call.report.status.message;
    ASSERT_EQ(call.report.sequences.size(), call.sequences.size());
    for (size_t n = 0; n < call.sequences.size(); ++n) {
      const Sequence& s = call.sequences[n];
      const seq2mov::ConvertResult& r = call.report.sequences[n];
      EXPECT_EQ(r.startFrame, s.frames.front());
      EXPECT_EQ(r.framesInMovie, static_cast<int32_t>(s.frames.size()));
      EXPECT_EQ(r.moviePath, s.folder + "/shot_.mov");
      if (call.options.reference) {
        expectReferencesAreFrames(r.moviePath, s);
      } else {
        EXPECT_TRUE(decodedByFfmpeg(r.moviePath) == expectedDecodedFrames(s)) << r.moviePath;
      }
      EXPECT_TRUE(anyLineHas(call.log, "The first frame of " + s.frames.front() + " has no timecode"))
          << testing::PrintToString(call.log);
    }
    // Every start frame a callback named is one of this call's, and every
    // line of the log is this call's.
    const auto own = [&call](const std::string& startFrame) {
      for (const Sequence& s : call.sequences) {
        if (startFrame == s.frames.front()) return true;
      }
      return false;
    };
    for (const auto* names : {&call.progressed, &call.running, &call.finished}) {
      EXPECT_FALSE(names->empty());
      for (const std::string& name : *names) EXPECT_TRUE(own(name)) << name;
    }
    EXPECT_EQ(call.finished.size(), call.sequences.size());
    EXPECT_FALSE(anyLineHas(call.log, other.folder + "/")) << testing::PrintToString(call.log);
    EXPECT_FALSE(anyLineHas(call.log, *other.options.reelName)) << testing::PrintToString(call.log);
  }
}

}  // namespace

// Two inspections at once of a reference movie of thousands of frames, whose
// frame files are looked at by several threads of each call: each names
// exactly the frame files that were removed, in order.
TEST_F(ConcurrentCalls, TwoInspectionsOfAReferenceMovieOfThousandsOfFramesAtOnce) {
  std::vector<int> numbers(9000);
  for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<int>(i) + 1;
  const Sequence many = writeSequence(dir.file("many"), "many.", 4, 2, numbers, 300);
  Conversion c;
  c.startFrame = many.frames.front();
  c.options.reference = true;
  convert(c);
  ASSERT_TRUE(c.result.status.ok()) << c.result.status.message;
  const std::vector<std::string> removed = {many.frames[16], many.frames[4499], many.frames[8998]};
  for (const std::string& f : removed) ASSERT_TRUE(std::filesystem::remove(f));

  seq2mov::MovieInfo infos[2];
  seq2mov::Status statuses[2];
  atOnce({[&] { statuses[0] = seq2mov::inspectMovie(c.result.moviePath, infos[0]); },
          [&] { statuses[1] = seq2mov::inspectMovie(c.result.moviePath, infos[1]); }});
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(statuses[i].ok()) << statuses[i].message;
    EXPECT_TRUE(infos[i].isReference);
    EXPECT_EQ(infos[i].frameFiles, 9000);
    EXPECT_EQ(infos[i].missingFrameFiles, removed);
  }
}
