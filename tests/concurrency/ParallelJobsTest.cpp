// One run converting several sequences at a time (the program's -j): the
// jobs' threads work for the run's caller, so the lines they log go to the
// caller's log route, and each sequence still becomes its own movie.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "action/ConversionAction.h"
#include "platform/Log.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

namespace {

TEST(ParallelJobs, JobsLogToTheCallersRouteAndEachSequenceGetsItsMovie) {
  testsupport::TempDir dir;
  std::vector<std::string> inputs;
  for (const char* name : {"s1", "s2", "s3"}) {
    inputs.push_back(testsupport::writeDpxSequence(dir.file(name), name, 4).front());
  }
  ConversionAction action;
  ASSERT_TRUE(action.initWithDefinition(ConversionAction::definition(), false));
  action.parameters().setNumber(kJobsKey, 3);
  action.parameters().setNumber(kSourceIDKey, 0);
  action.parameters().setString(kCustomSourceIDKey, "R9");  // logged: the frames carry no timecode
  action.parameters().setString(kFrameChecksumsKey, "xxh128");

  std::vector<std::string> processWide;
  const LogSink previous = SetLogSink([&processWide](const std::string& line) { processWide.push_back(line); });
  std::mutex mutex;
  std::vector<std::string> routed;
  host::ActionOutput output;
  {
    const ThreadLogRoute route(std::make_shared<LogRoute>([&](const std::string& line) {
      const std::lock_guard lock(mutex);
      routed.push_back(line);
    }));
    output = action.runWithInput(inputs, nullptr, nullptr);
  }
  SetLogSink(previous);

  EXPECT_EQ(processWide, std::vector<std::string>{});
  for (const std::string& start : inputs) {
    bool logged = false;
    for (const std::string& line : routed) logged = logged || line.find("The first frame of " + start) == 0;
    EXPECT_TRUE(logged) << start << " " << testing::PrintToString(routed);
  }
  ASSERT_EQ(action.lastRunReport().sequences.size(), inputs.size());
  for (const SequenceOutcome& s : action.lastRunReport().sequences) {
    EXPECT_TRUE(s.writtenWhole()) << s.startFrame;
    ASSERT_TRUE(s.moviePath.has_value());
    EXPECT_EQ(testsupport::probeVideoFrameCount(*s.moviePath), 4);
    EXPECT_TRUE(s.manifestPath.has_value()) << s.manifestProblem;
  }
  ASSERT_TRUE(output.has_value());
}

}  // namespace
