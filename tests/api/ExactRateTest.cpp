// Exact rates and the header's rate through the public interface: the typed
// request, its option keys both ways, the refusals, and the movie's rate as
// ffprobe reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seq2mov/seq2mov.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

using testsupport::TempDir;

namespace {

// Takes one rate from its name, through the request, into a finished movie, then reads it back
// twice: ffprobe reads the file independently of the library, inspectMovie reads it through the
// library.
TEST(ExactRate, TheRequestAsksItAndTheMovieHasIt) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s", 3);
  seq2mov::ConvertOptions o;
  o.exactRate = seq2mov::exactFrameRateNamed("24000/1001");
  ASSERT_TRUE(o.exactRate);
  const seq2mov::ConvertResult r = seq2mov::convertSequence(frames[0], o);
  ASSERT_TRUE(r.status.ok()) << r.status.message;
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(testsupport::probeVideoStream(r.moviePath, "stream=r_frame_rate").value("r_frame_rate", ""), "24000/1001");
  seq2mov::MovieInfo info;
  ASSERT_TRUE(seq2mov::inspectMovie(r.moviePath, info).ok());
  EXPECT_EQ(info.frameRateNum, 24000);
  EXPECT_EQ(info.frameRateDen, 1001);

  // The header's rate: these frames' headers give none.
  seq2mov::ConvertOptions header;
  header.rateFromHeader = true;
  const seq2mov::ConvertResult none = seq2mov::convertSequence(frames[0], header);
  // Both accessors of the status must give the same code.
  EXPECT_EQ(none.status.error(), seq2mov::Errc::noHeaderRate);
  EXPECT_EQ(none.status.errorCode(), seq2mov::Errc::noHeaderRate);
  EXPECT_NE(none.status.message.find("no movie made: its first frame's header gives no frame rate"), std::string::npos)
      << none.status.message;
  EXPECT_FALSE(none.listed);
}

// Covers the request without making a movie: option keys to request and back, names to rates and
// back, then validate on its own.
TEST(ExactRate, KeysAndRefusals) {
  // The keys read back as the request that wrote them.
  for (const char* text : {"18", "24000/1001", "header"}) {
    // Starting from the full default set means that one key alone differs between the rounds.
    seq2mov::OptionKeys keys = seq2mov::defaultOptionKeys();
    keys[seq2mov::optionkey::frameRateExact] = std::string(text);
    seq2mov::ConvertOptions o;
    ASSERT_TRUE(seq2mov::readOptionKeys(keys, o).ok()) << text;
    EXPECT_EQ(o.rateFromHeader, std::string(text) == "header");
    EXPECT_EQ(o.exactRate.has_value(), std::string(text) != "header");
    EXPECT_EQ(o.frameRate, seq2mov::FrameRate::Fps24);  // the index key as it is
    const seq2mov::OptionKeys back = seq2mov::optionKeysFor(o);
    // Both steps throw when the key is absent or holds another type than a string, which fails the
    // test as well.
    EXPECT_EQ(std::get<std::string>(back.at(seq2mov::optionkey::frameRateExact)), text);
  }
  // A default request asks for no exact rate, so the key is left out altogether rather than
  // written empty.
  EXPECT_EQ(seq2mov::optionKeysFor({}).count(seq2mov::optionkey::frameRateExact), 0u);
  // A number stands for its rate; anything else is refused by name, and the
  // request keeps the index's rate.
  seq2mov::ConvertOptions o;
  EXPECT_TRUE(seq2mov::readOptionKeys({{seq2mov::optionkey::frameRateExact, 18.0}}, o).ok());
  ASSERT_TRUE(o.exactRate);
  EXPECT_EQ(seq2mov::exactFrameRateName(*o.exactRate), "18");
  // o still holds 18 from the read above, so the check after this shows that a refused value
  // clears an earlier rate instead of leaving it in force.
  const seq2mov::Status bad = seq2mov::readOptionKeys({{seq2mov::optionkey::frameRateExact, std::string("fast")}}, o);
  EXPECT_EQ(bad.error(), seq2mov::Errc::badArgument);
  EXPECT_NE(bad.message.find("\"fast\""), std::string::npos) << bad.message;
  EXPECT_FALSE(o.exactRate);

  // Names use the reduced fraction: 48000/2002 divided by 2 is 24000/1001.
  EXPECT_EQ(seq2mov::exactFrameRateName({48000, 2002}), "24000/1001");
  EXPECT_FALSE(seq2mov::exactFrameRateNamed("1/0"));
  EXPECT_FALSE(seq2mov::exactFrameRateNamed("24.0"));
  EXPECT_FALSE(seq2mov::exactFrameRateNamed(""));

  struct Case {
    seq2mov::ExactFrameRate rate;
    bool fromHeader;
    std::string message;  // empty: valid
  };
  // The limits 1 and 120 are themselves valid. -24/-1 is refused although its quotient is 24, so
  // the signs of the terms count. 24000/1003 is about 23.93, within the range and already reduced,
  // so its denominator alone refuses it. The last row has a valid rate but asks for the header's
  // too.
  const Case cases[] = {
      {{18, 1}, false, ""},
      {{120, 1}, false, ""},
      {{1, 1}, false, ""},
      {{0, 1}, false, "frame rate 0 is outside 1-120"},
      {{121, 1}, false, "frame rate 121 is outside 1-120"},
      {{1, 0}, false, "outside 1-120"},
      {{-24, -1}, false, "outside 1-120"},
      {{24000, 1003}, false, "denominator, reduced, is above 1001"},
      {{24, 1}, true, "ask for one"},
  };
  for (const Case& c : cases) {
    seq2mov::ConvertOptions options;
    options.exactRate = c.rate;
    options.rateFromHeader = c.fromHeader;
    const seq2mov::Status s = seq2mov::validate(options);
    EXPECT_EQ(s.ok(), c.message.empty()) << c.rate.num << "/" << c.rate.den << ": " << s.message;
    // An empty message is found at position 0 of every string, so for valid rows this line passes
    // and the one above does the checking.
    EXPECT_NE(s.message.find(c.message), std::string::npos) << s.message;
  }
}

}  // namespace
