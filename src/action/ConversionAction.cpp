#include "action/ConversionAction.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "action/SequenceSearch.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/OutputFile.h"
#include "platform/UnicodeText.h"
#include "toolbox/Toolbox.h"
#include "translator/FrameManifest.h"
#include "translator/SequenceTranslator.h"

namespace {

constexpr const char* kUntitled = "untitled";

// The run's input as a list of paths: a single path becomes a list of one,
// anything else that is not a list counts as no path.
std::vector<std::string> inputPaths(const host::ActionInput& input) {
  if (const auto* path = std::get_if<std::string>(&input)) return {*path};
  if (const auto* list = std::get_if<std::vector<std::string>>(&input)) return *list;
  return {};
}

// What the request asks of every job beyond the movie's format.
JobRequest jobRequest(const seq2mov::ConvertOptions& request) {
  JobRequest job;
  job.firstFrameNumber = request.inFrame;
  job.lastFrameNumber = request.outFrame;
  if (request.startTimecode && !request.startTimecode->empty()) {
    if (const std::optional<TimecodeText> timecode = ParseTimecodeText(*request.startTimecode)) {
      job.startTimecode = timecode->word;
      job.dropFrameTimecode = timecode->dropFrame;
    } else {
      SysLog("Start timecode \"%s\" is not HH:MM:SS:FF or HH:MM:SS;FF; the frames' own timecode is used\n",
             request.startTimecode->c_str());
    }
  }
  job.keepExistingMovie = request.keepExistingMovie;
  job.reelNamed = request.reelName.has_value() && !request.reelName->empty();
  job.strict = request.strict;
  job.flushOnlyToReplace = !request.flushToDisk;
  return job;
}

// Sequences converted at a time: the request's number, one per processor
// for 0; never more than there are sequences.
int32_t jobCount(int32_t jobs, int32_t sequences) {
  if (sequences <= 1) return 1;
  if (jobs == 0) jobs = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  return std::clamp(jobs, 1, sequences);
}

// The dictionary's values as keys to read a request from.
seq2mov::OptionKeys keysOf(const host::OptionsDictionary& dictionary) {
  seq2mov::OptionKeys keys;
  for (const std::string& key : dictionary.keys()) {
    if (std::optional<host::OptionValue> value = dictionary.valueForKey(key)) keys[key] = std::move(*value);
  }
  return keys;
}

// An absent panel has no fields either.
host::TextField* textFieldWithTag(const host::View* view, int32_t tag) {
  return view != nullptr ? view->textFieldWithTag(tag) : nullptr;
}

// A file's path with its folder spelled the one way the file system knows
// it (links resolved), so that two spellings of one path compare equal.
std::string fileKey(const std::string& path) {
  const std::string folder = fs_services::deletingLastPathComponent(path);
  char resolved[PATH_MAX];
  if (folder.empty() || ::realpath(folder.c_str(), resolved) == nullptr) return path;
  return fs_services::appendingPathComponent(resolved, fs_services::lastPathComponent(path));
}

// A sequence is the frames of one folder that share a name prefix: two start
// frames with the same key give the same movie.
std::string sequenceKey(const std::string& startFrame) {
  return fileKey(fs_services::appendingPathComponent(
      fs_services::deletingLastPathComponent(startFrame),
      unicode_text::deletingTrailingDecimalDigits(
          fs_services::deletingPathExtension(fs_services::lastPathComponent(startFrame)))));
}

// Reads the movie back, and says what the run knows beyond the status.
// Only the file this job put at the path is counted, and only while it is
// still there: a file left at the path earlier, or put there by another
// program since, is not this job's movie.
void describeMovieFile(const TranslationOutcome& translated, SequenceOutcome& outcome) {
  const MovieFileOutcome& file = translated.movieFile;
  const std::string& path = *outcome.moviePath;
  // After a clash the file at the path is the other program's, not the one
  // that was there.
  const std::string kept = file.pathHeldAFile && !file.clashed ? "; the file that was at the path is kept" : "";
  if (!translated.movieFileCreated || !file.placed) {
    outcome.framesInMovie = -1;
    if (translated.stoppedMovieDropped) {
      outcome.problem = "stopped with " + std::to_string(translated.framesInMovie) + " of " +
                        std::to_string(translated.framesFound) +
                        " frames; the stopped movie is dropped, and the file that was at the path is left as it was "
                        "(it is not a movie short of frames)";
    } else if (!file.problem.empty()) {
      outcome.problem = "the movie could not be written: " + file.problem + kept;
    } else if (translated.movieFileCreated && outcome.writeStatus == noErr && !outcome.canceled) {
      outcome.problem = "not written: " +
                        (translated.frameLoopStop.empty() ? std::string("frames were missing or unreadable")
                                                          : "the frames end before " + translated.frameLoopStop) +
                        kept;
    }
    return;
  }
  outcome.framesInMovie = CountVideoSamplesInMovieFile(path);
  if (!fs_services::isFileWithIdentity(path, file.device, file.inode)) {
    outcome.framesInMovie = -1;
    outcome.problem = "was replaced by another program after this run wrote it";
  } else if (outcome.writeStatus != noErr && !file.problem.empty() && outcome.framesInMovie >= 0) {
    outcome.problem = "holds " + std::to_string(outcome.framesInMovie) + " of " + std::to_string(outcome.framesFound) +
                      " frames (" + file.problem + ")";
  } else if (outcome.framesInMovie >= 0 && outcome.framesInMovie < outcome.framesFound && !outcome.canceled &&
             !translated.frameLoopStop.empty()) {
    outcome.problem = "holds " + std::to_string(outcome.framesInMovie) + " of " + std::to_string(outcome.framesFound) +
                      " frames: it ends before " + translated.frameLoopStop;
  }
}

// Frame files that carry the sequence's name but can't be read as its
// frames, each by its path: a batch must not take a movie short of them
// for a whole one.
std::string unreadableFramesProblem(const std::string& startFrame, const TranslationOutcome& translated) {
  constexpr size_t kNamed = 5;
  const std::string folder = fs_services::deletingLastPathComponent(startFrame);
  const std::vector<UnreadableFrame>& frames = translated.unreadableFrames;
  std::string text;
  for (size_t i = 0; i < frames.size() && i < kNamed; ++i) {
    text += (i == 0 ? "" : ", ") + fs_services::appendingPathComponent(folder, frames[i].name) + " (" +
            frames[i].reason + ")";
  }
  if (frames.size() > kNamed) text += " and " + std::to_string(frames.size() - kNamed) + " more";
  return std::string(frames.size() == 1 ? "a frame file" : "frame files") + " of the sequence can't be read as " +
         (frames.size() == 1 ? "a frame" : "frames") + ": " + text +
         "; the file at the movie's path is left as it was";
}

// The sequence that a movie path was given to in a run.
struct SequenceClaim {
  std::string sequence;
  std::string startFrame;
};

}  // namespace

ConversionAction::ConversionAction() = default;
ConversionAction::~ConversionAction() = default;

host::ActionDefinition ConversionAction::definition() {
  host::ActionDefinition def;
  def.name = "ConversionAction";
  for (const auto& [key, value] : seq2mov::defaultOptionKeys()) def.defaultParameters.setValue(key, value);
  def.makeView = [] {
    auto view = std::make_unique<host::View>();
    view->addSubview(std::make_unique<host::TextField>(kFileNameTextTag));
    view->addSubview(std::make_unique<host::TextField>(kFileCountTextTag));
    return view;
  };
  return def;
}

bool ConversionAction::initWithDefinition(const host::ActionDefinition& def, bool fromArchive) {
  return WorkflowAction::initWithDefinition(def, fromArchive);
}

host::ActionOutput ConversionAction::runWithInput(const host::ActionInput& input, host::WorkflowAction* fromAction,
                                                  std::string* error) {
  (void)fromAction;
  (void)error;  // failures go to the log and into lastRunReport, never to the host

  const std::vector<std::string> paths = inputPaths(input);
  if (paths.empty()) {
    m_report = RunReport{};
    return std::nullopt;
  }
  seq2mov::ConvertOptions request;
  if (!seq2mov::readOptionKeys(keysOf(parameters()), request)) {
    const std::string checksum = parameters().stringValue(kFrameChecksumsKey).value_or("");
    if (!checksum.empty() && checksum != "md5" && checksum != "xxh128") {
      SysLog("Unknown checksum \"%s\" (md5 or xxh128); no manifests written\n", checksum.c_str());
    }
    // A rate key that names no rate asks for none: the frameRate index's is used.
    const std::string exact = parameters().stringValue(kFrameRateExactKey).value_or("");
    if (!exact.empty() && !request.exactRate && !request.rateFromHeader) {
      SysLog("Frame rate \"%s\" is neither \"header\", N nor N/D; the frameRate index's rate is used\n",
             exact.c_str());
    }
  }
  return run(paths, request);
}

// The run's sequences in input order, found as its paths are looked at:
// all of them before the first starts, for a list given whole, or path by
// path as they arrive. Each start frame's movie is claimed as it is found,
// in input order, and the identities of the inputs are kept, so that no
// movie or manifest replaces one of them.
class ConversionAction::StartFrameFeed {
 public:
  StartFrameFeed(ConversionAction& action, const seq2mov::ConvertOptions& request, const PathSource* source)
      : m_action(action), m_request(request), m_source(source) {}

  // Looks at every path now; for a list given whole.
  void addPaths(const std::vector<std::string>& paths) {
    std::lock_guard lock(m_mutex);
    for (const std::string& p : paths) noteInput(p);
    take(FindSequenceStartFrames(paths, m_request.searchSubfolders, &m_action.m_done));
  }

  // The next sequence to convert, reading paths from the source until one
  // gives a sequence; none at the list's end or after a stop.
  std::optional<SequenceTicket> next() {
    std::lock_guard lock(m_mutex);
    while (m_pending.empty()) {
      if (m_source == nullptr || m_ended || m_action.stopRequested()) return std::nullopt;
      std::string path;
      if (!(*m_source)(path)) {
        m_ended = true;
        return std::nullopt;
      }
      noteInput(path);
      take(FindSequenceStartFrames({path}, m_request.searchSubfolders, &m_action.m_done));
    }
    SequenceTicket ticket = std::move(m_pending.front());
    m_pending.pop_front();
    // Checked as the sequence starts: an input is never replaced, whatever
    // role it has in the run.
    const std::string moviePath = m_action.moviePathFor(ticket.startFrame);
    if (const std::optional<std::string> input = inputAt(moviePath)) {
      ticket.inputAtOutput = "holds an input of this run (" + *input + "), which is not replaced; " +
                             ticket.startFrame + " is not converted";
    } else if (m_request.checksums) {
      const std::string manifest = fixity::manifestPathForMovie(
          moviePath, *m_request.checksums == seq2mov::Checksum::md5 ? fixity::DigestAlgorithm::md5
                                                                    : fixity::DigestAlgorithm::xxh128);
      if (const std::optional<std::string> in = inputAt(manifest)) {
        ticket.inputAtOutput = "its manifest's path " + manifest + " holds an input of this run (" + *in +
                               "), which is not replaced; " + ticket.startFrame + " is not converted";
      }
    }
    return ticket;
  }

  bool streaming() const { return m_source != nullptr; }
  // Sequences found so far, and of them those not handed out.
  int32_t found() {
    std::lock_guard lock(m_mutex);
    return m_found;
  }
  int32_t notStarted() {
    std::lock_guard lock(m_mutex);
    return static_cast<int32_t>(m_pending.size());
  }

 private:
  void take(SequenceSearchResult found) {
    RunReport& report = m_action.m_report;
    for (std::string& p : found.inputsWithoutSequence) report.inputsWithoutSequence.push_back(std::move(p));
    for (std::string& why : found.whyNoSequence) report.whyNoSequence.push_back(std::move(why));
    for (UnreadablePath& p : found.pathsTooLong) report.pathsTooLong.push_back(std::move(p));
    for (std::string& startFrame : found.startFrames) {
      noteInput(startFrame);
      SequenceTicket ticket;
      ticket.index = m_found++;
      // Two different sequences of one run never share a movie: the later
      // one (in input order, whichever job gets there first) would replace
      // the earlier one's movie, which the run reports as written. The same
      // sequence given twice makes the same movie again.
      const std::string moviePath = m_action.moviePathFor(startFrame);
      const auto [claim, claimed] =
          m_claims.emplace(fileKey(moviePath), SequenceClaim{sequenceKey(startFrame), startFrame});
      if (!claimed && claim->second.sequence != sequenceKey(startFrame)) ticket.claimedBy = claim->second.startFrame;
      ticket.startFrame = std::move(startFrame);
      m_pending.push_back(std::move(ticket));
    }
    m_action.m_sequenceCount = m_found;
  }

  // An input is known by its file, not its name: another spelling of the
  // path, or a hard link, names the same file.
  void noteInput(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) m_inputs.emplace(FileId{st.st_dev, st.st_ino}, path);
  }
  std::optional<std::string> inputAt(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    const auto at = m_inputs.find(FileId{st.st_dev, st.st_ino});
    if (at == m_inputs.end()) return std::nullopt;
    return at->second;
  }

  using FileId = std::pair<dev_t, ino_t>;
  ConversionAction& m_action;
  const seq2mov::ConvertOptions& m_request;
  const PathSource* m_source;
  std::mutex m_mutex;
  std::deque<SequenceTicket> m_pending;
  std::map<std::string, SequenceClaim> m_claims;
  std::map<FileId, std::string> m_inputs;
  int32_t m_found = 0;
  bool m_ended = false;
};

void ConversionAction::beginRun(const seq2mov::ConvertOptions& request) {
  m_done = false;
  // A host that triggers its own request before it calls stop() can't lose
  // a stop that came just before the run cleared m_done.
  if (m_hostStop != nullptr && m_hostStop->stopRequested()) m_done = true;
  m_report = RunReport{};
  m_sequenceCount = 0;
  m_parameters = &parameters();
  m_fileNameText = textFieldWithTag(view(), kFileNameTextTag);
  m_fileCountText = textFieldWithTag(view(), kFileCountTextTag);

  m_settings = std::make_unique<SequenceSettings>();
  SequenceSettings& settings = *m_settings;
  settings.request = jobRequest(request);
  settings.fileLocation = request.outputDirectory ? 0 : 1;
  if (request.outputDirectory) settings.targetDirectory = fs_services::expandTilde(*request.outputDirectory) + "/";
  settings.fileName = request.movieName ? 0 : NamingConventionNumber(request.movieNaming);
  settings.customFileName = request.movieName;
  settings.sourceID = request.reelName ? 0 : NamingConventionNumber(request.reelNaming);
  settings.customSourceID = request.reelName;
  settings.codecType = request.codec == seq2mov::Codec::R10k ? FourCC("R10k") : FourCC("R10g");
  settings.isRefMovie = request.reference;
  settings.frameRate = static_cast<int32_t>(request.frameRate);
  if (request.exactRate) settings.exactRate = RateFraction{request.exactRate->num, request.exactRate->den};
  settings.rateFromHeader = request.rateFromHeader;
  settings.colorRangeTag = request.colorRangeTag;
  settings.checksumsWanted = request.checksums.has_value();
  settings.jobs = request.jobs;
  if (request.checksums) {
    settings.checksumAlgorithm = *request.checksums == seq2mov::Checksum::md5 ? fixity::DigestAlgorithm::md5
                                                                              : fixity::DigestAlgorithm::xxh128;
  }
}

std::vector<std::string> ConversionAction::run(const std::vector<std::string>& paths,
                                               const seq2mov::ConvertOptions& request) {
  beginRun(request);
  StartFrameFeed feed(*this, request, nullptr);
  feed.addPaths(paths);
  return runFeed(feed);
}

std::vector<std::string> ConversionAction::run(const PathSource& source, const seq2mov::ConvertOptions& request) {
  beginRun(request);
  StartFrameFeed feed(*this, request, &source);
  return runFeed(feed);
}

std::vector<std::string> ConversionAction::runFeed(StartFrameFeed& feed) {
  std::vector<std::string> output;
  showProgressBar(true);
  // A list still arriving may hold any number of sequences.
  const int32_t jobs = jobCount(m_settings->jobs, feed.streaming() ? INT32_MAX : feed.found());
  if (jobs > 1) {
    output = runInParallel(feed, jobs);
  } else {
    while (!stopRequested()) {
      const std::optional<SequenceTicket> ticket = feed.next();
      if (!ticket) break;
      const int32_t i = ticket->index;
      const std::string& startFrame = ticket->startFrame;
      const int32_t total = m_sequenceCount;
      m_currentSequence = i + 1;
      updateFileCount(i + 1, total);
      updateFileName(startFrame);
      reportRunOfOne(i, total, &startFrame);
      bool converted = false;
      m_currentStartFrame = startFrame;
      SequenceOutcome outcome = convertSequence(*ticket, this, &converted);
      m_currentStartFrame.reset();
      if (converted && outcome.moviePath && !outcome.kept) output.push_back(*outcome.moviePath);
      std::lock_guard lock(m_progressMutex);
      if (converted) reportSequenceEnd(i + 1, m_sequenceCount, outcome);
      m_report.sequences.push_back(std::move(outcome));
      if (m_onSequence) m_onSequence(m_report.sequences.back());
      reportRunOfOneLocked(i + 1, m_sequenceCount, nullptr);
    }
    m_report.sequencesNotStarted = feed.notStarted();
  }
  m_report.stopped = stopRequested();

  showProgressBar(false);
  m_currentSequence = 0;  // the closing report below is of no sequence
  updateFileName("(done)");
  updateDpxCount(0, 100);

  m_settings.reset();
  return output;
}

std::string ConversionAction::movieNameFor(const std::string& startFrame) const {
  return getStringForNamingConvention(m_settings->fileName, startFrame, m_settings->customFileName);
}

std::string ConversionAction::moviePathFor(const std::string& startFrame) const {
  return MoviePathFor(startFrame, movieNameFor(startFrame), outputFolderFor(startFrame));
}

std::optional<std::string> ConversionAction::outputFolderFor(const std::string& startFrame) const {
  return m_settings->fileLocation == 0 ? m_settings->targetDirectory
                                       : std::optional(fs_services::deletingLastPathComponent(startFrame));
}

SequenceOutcome ConversionAction::convertSequence(const SequenceTicket& ticket, DpxProgressCallback* progress,
                                                  bool* converted) {
  const SequenceSettings& s = *m_settings;
  const std::string& startFrame = ticket.startFrame;
  const std::string movieName = movieNameFor(startFrame);
  const std::optional<std::string> outputFolder = outputFolderFor(startFrame);
  SequenceOutcome outcome;
  outcome.startFrame = startFrame;
  *converted = false;
  if (const std::optional<std::string>& owner = ticket.claimedBy) {
    const std::string moviePath = MoviePathFor(startFrame, movieName, outputFolder);
    SysLog("Movie file %s is the movie of %s, made earlier in this run; %s is not converted\n", moviePath.c_str(),
           owner->c_str(), startFrame.c_str());
    outcome.moviePath = moviePath;
    outcome.canceled = stopRequested();
    outcome.writeStatus = dupFNErr;
    outcome.problem = "is the movie of " + *owner + ", made earlier in this run; " + startFrame + " is not converted";
    return outcome;
  }
  if (ticket.inputAtOutput) {
    outcome.moviePath = MoviePathFor(startFrame, movieName, outputFolder);
    outcome.canceled = stopRequested();
    outcome.writeStatus = dupFNErr;
    outcome.problem = *ticket.inputAtOutput;
    return outcome;
  }
  *converted = true;
  const std::string sourceName = getStringForNamingConvention(s.sourceID, startFrame, s.customSourceID);

  SequenceJob job;
  job.startFrame = startFrame;
  job.movieName = movieName;
  job.outputFolder = outputFolder;
  job.referenceMovie = s.isRefMovie;
  job.codec = s.codecType;
  job.frameRateIndex = s.frameRate;
  job.exactRate = s.exactRate;
  job.rateFromHeader = s.rateFromHeader;
  job.sourceName = sourceName;
  job.colorRange = s.colorRangeTag;
  job.request = s.request;
  job.checksums = s.checksumAlgorithm;
  const TranslationOutcome translated = TranslateSequence(job, progress);

  outcome.moviePath = translated.moviePath;
  outcome.canceled = stopRequested();
  outcome.writeStatus = translated.status;
  outcome.warnings = translated.warnings;
  outcome.problem = translated.refusal;
  if (!translated.unreadableFrames.empty()) outcome.problem = unreadableFramesProblem(startFrame, translated);
  if (!outcome.moviePath) return outcome;
  outcome.framesFound = translated.framesFound;
  if (outcome.writeStatus == kMovieKeptErr) {
    outcome.kept = true;
  } else {
    describeMovieFile(translated, outcome);
    outcome.manifestWanted = s.checksumsWanted;
    outcome.manifestPath = translated.manifestPath;
    outcome.manifestProblem = translated.manifestProblem;
  }
  return outcome;
}

// One sequence of a parallel run as its translator reports it: frames go to
// the run's overall progress; the file name and count are the run's to show.
class ConversionAction::ParallelJob : public DpxProgressCallback {
 public:
  ParallelJob(ConversionAction& action, int32_t sequence, const std::string& startFrame)
      : m_action(action), m_sequence(sequence), m_startFrame(startFrame) {}
  bool isCanceled() override { return m_action.isCanceled(); }
  void updateFileName(const std::string&) override {}
  void updateFileCount(int32_t, int32_t) override {}
  void updateDpxCount(int32_t count, int32_t outOf) override {
    m_action.parallelFrameProgress(m_sequence, m_startFrame, count, outOf);
  }

 private:
  ConversionAction& m_action;
  int32_t m_sequence;
  const std::string& m_startFrame;
};

std::vector<std::string> ConversionAction::runInParallel(StartFrameFeed& feed, int32_t jobs) {
  m_parallel = std::make_unique<ParallelProgress>();
  m_parallelJobs = jobs;
  // Grown as sequences are handed out (a list may still be arriving), under
  // m_progressMutex.
  std::vector<std::optional<SequenceOutcome>> outcomes;
  std::vector<char> converted;
  std::mutex failureMutex;
  std::exception_ptr failure;
  // The jobs log for whoever started the run, as its own thread does.
  const LogRoutePtr route = ThreadLogRoute::current();

  const auto work = [&] {
    ThreadLogRoute useRoute(route);
    try {
      while (!stopRequested()) {
        const std::optional<SequenceTicket> ticket = feed.next();
        if (!ticket) break;
        const int32_t i = ticket->index;
        const auto at = static_cast<size_t>(i);
        parallelJobStarted(i, ticket->startFrame);
        ParallelJob progress(*this, i + 1, ticket->startFrame);
        bool done = false;
        SequenceOutcome outcome = convertSequence(*ticket, &progress, &done);
        std::lock_guard lock(m_progressMutex);
        if (outcomes.size() <= at) {
          outcomes.resize(at + 1);
          converted.resize(at + 1, 0);
        }
        converted[at] = done ? 1 : 0;
        outcomes[at] = std::move(outcome);
        parallelJobEndedLocked(i, *outcomes[at], done);
        if (m_onSequence) m_onSequence(*outcomes[at]);
      }
    } catch (...) {
      // Out of memory in one job stops them all, and reaches the caller as
      // it would from a run of one job at a time.
      m_done = true;
      std::lock_guard lock(failureMutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(jobs));
  for (int32_t w = 0; w < jobs; ++w) workers.emplace_back(work);
  for (std::thread& t : workers) t.join();
  m_parallel.reset();
  if (failure) std::rethrow_exception(failure);

  // The report and the answer keep the input's order, whichever job ended first.
  outcomes.resize(static_cast<size_t>(feed.found()));
  converted.resize(outcomes.size(), 0);
  std::vector<std::string> output;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    std::optional<SequenceOutcome>& outcome = outcomes[i];
    if (!outcome) {
      ++m_report.sequencesNotStarted;
      continue;
    }
    if (converted[i] != 0 && outcome->moviePath && !outcome->kept) output.push_back(*outcome->moviePath);
    m_report.sequences.push_back(std::move(*outcome));
  }
  return output;
}

void ConversionAction::parallelJobStarted(int32_t index, const std::string& startFrame) {
  std::lock_guard lock(m_progressMutex);
  growParallelProgressLocked(index);
  m_parallel->running.push_back(startFrame);
  showParallelProgressLocked();
}

void ConversionAction::growParallelProgressLocked(int32_t index) {
  ParallelProgress& p = *m_parallel;
  const size_t size = std::max(static_cast<size_t>(index) + 1, static_cast<size_t>(m_sequenceCount.load()));
  if (p.fraction.size() < size) p.fraction.resize(size, 0.0);
}

void ConversionAction::parallelJobEndedLocked(int32_t index, const SequenceOutcome& outcome, bool converted) {
  growParallelProgressLocked(index);
  ParallelProgress& p = *m_parallel;
  p.fraction[static_cast<size_t>(index)] = 1.0;
  double sum = 0;
  for (const double f : p.fraction) sum += f;
  p.percentDone = sum * 100.0 / static_cast<double>(p.fraction.size());
  ++p.finished;
  const auto at = std::find(p.running.begin(), p.running.end(), outcome.startFrame);
  if (at != p.running.end()) p.running.erase(at);
  if (converted) reportSequenceEnd(index + 1, m_sequenceCount, outcome);
  showParallelProgressLocked();
}

void ConversionAction::parallelFrameProgress(int32_t sequence, const std::string& startFrame, int32_t count,
                                          int32_t outOf) {
  std::lock_guard lock(m_progressMutex);
  reportFramesLocked(sequence, startFrame, count, outOf);
  growParallelProgressLocked(sequence - 1);
  m_parallel->fraction[static_cast<size_t>(sequence - 1)] =
      outOf <= 0 ? 1.0 : std::clamp(static_cast<double>(count) / static_cast<double>(outOf), 0.0, 1.0);
  double sum = 0;
  for (const double f : m_parallel->fraction) sum += f;
  m_parallel->percentDone = sum * 100.0 / static_cast<double>(m_parallel->fraction.size());
  if (m_parameters != nullptr) m_parameters->setNumber(kCurrFileProgressKey, m_parallel->percentDone);
  showRunProgressLocked();
}

void ConversionAction::reportRunOfOne(int32_t finished, int32_t total, const std::string* running) {
  std::lock_guard lock(m_progressMutex);
  reportRunOfOneLocked(finished, total, running);
}

void ConversionAction::reportRunOfOneLocked(int32_t finished, int32_t total, const std::string* running) {
  if (!m_runObserver) return;
  seq2mov::RunProgress run;
  run.sequences = total;
  run.finished = finished;
  if (running != nullptr) run.running.push_back(*running);
  run.percentDone = total > 0 ? finished * 100.0 / total : 100.0;
  m_runObserver(run);
}

void ConversionAction::showRunProgressLocked() {
  if (!m_runObserver) return;
  const ParallelProgress& p = *m_parallel;
  seq2mov::RunProgress run;
  run.jobs = m_parallelJobs;
  run.sequences = m_sequenceCount;
  run.finished = p.finished;
  run.running = p.running;
  run.percentDone = p.percentDone;
  m_runObserver(run);
}

void ConversionAction::showParallelProgressLocked() {
  showRunProgressLocked();
  const ParallelProgress& p = *m_parallel;
  if (m_fileCountText != nullptr) {
    m_fileCountText->setStringValue(FormatLogMessage("%d of %d done, %d running", p.finished, m_sequenceCount.load(),
                                                     static_cast<int32_t>(p.running.size())));
  }
  if (m_fileNameText != nullptr) {
    std::string names;
    for (const std::string& path : p.running) {
      names += (names.empty() ? "" : ", ") + fs_services::lastPathComponent(path);
    }
    m_fileNameText->setStringValue(names);
  }
}

void ConversionAction::stop() { m_done = true; }

std::string ConversionAction::getStringForNamingConvention(int32_t convention, const std::optional<std::string>& path,
                                                        const std::optional<std::string>& customName) {
  std::optional<std::string> name;
  switch (convention) {
    case 2:
      if (path) {
        name = unicode_text::deletingTrailingDecimalDigits(
            fs_services::deletingPathExtension(fs_services::lastPathComponent(*path)));
      }
      break;
    case 3:
      if (path) name = fs_services::deletingPathExtension(fs_services::lastPathComponent(*path));
      break;
    case 4:
      if (path) name = fs_services::lastPathComponent(fs_services::deletingLastPathComponent(*path));
      break;
    case 5:
      if (path) {
        name = fs_services::lastPathComponent(
            fs_services::deletingLastPathComponent(fs_services::deletingLastPathComponent(*path)));
      }
      break;
    default:
      name = customName;
      break;
  }
  if (!name || name->empty()) return kUntitled;
  return *name;
}

bool ConversionAction::isCanceled() { return stopRequested(); }

void ConversionAction::updateFileName(const std::string& name) {
  if (m_fileNameText != nullptr) m_fileNameText->setStringValue(name);
}

void ConversionAction::updateFileCount(int32_t count, int32_t outOf) {
  if (m_fileCountText != nullptr) m_fileCountText->setStringValue(FormatLogMessage("File %d of %d", count, outOf));
}

void ConversionAction::setFrameProgressObserver(FrameProgressObserver observer) {
  m_progressObserver = std::move(observer);
}

void ConversionAction::reportSequenceEnd(int32_t sequence, int32_t sequences, const SequenceOutcome& outcome) {
  if (!m_progressObserver) return;
  FrameProgress progress;
  progress.sequence = sequence;
  progress.sequences = sequences;
  progress.startFrame = outcome.startFrame;
  progress.frames = outcome.framesFound;
  progress.framesDone = std::max(outcome.framesInMovie, 0);
  progress.finished = true;
  progress.kept = outcome.kept;
  progress.writtenWhole = outcome.writtenWhole();
  progress.refused = outcome.writeStatus == kSequenceRefusedErr;
  progress.warnings = outcome.warnings;
  if (outcome.moviePath && !outcome.kept && outcome.framesInMovie >= 0) progress.moviePath = *outcome.moviePath;
  m_progressObserver(progress);
}

// A translator counts frames from 0 to outOf; the observer is told how many
// of outOf + 1 are done.
void ConversionAction::reportFramesLocked(int32_t sequence, const std::string& startFrame, int32_t count,
                                       int32_t outOf) {
  if (!m_progressObserver) return;
  FrameProgress progress;
  progress.sequence = sequence;
  progress.sequences = m_sequenceCount;
  progress.startFrame = startFrame;
  progress.framesDone = count;
  progress.frames = outOf + 1;
  m_progressObserver(progress);
}

void ConversionAction::updateDpxCount(int32_t count, int32_t outOf) {
  std::lock_guard lock(m_progressMutex);
  if (m_currentSequence > 0 && m_currentStartFrame) {
    reportFramesLocked(m_currentSequence, *m_currentStartFrame, count, outOf);
  }
  if (m_parameters == nullptr) return;
  // A sequence of one frame is reported as frame 0 of 0: that frame is the
  // whole sequence, so it shows as complete rather than as no number.
  const double progress =
      outOf == 0 ? 100.0 : static_cast<double>(count) * 100.0 / static_cast<double>(outOf);
  m_parameters->setNumber(kCurrFileProgressKey, progress);
}

void ConversionAction::showProgressBar(bool visible) {
  if (m_parameters != nullptr) m_parameters->setBool(kProgressVisibleKey, visible);
}

int32_t CountVideoSamplesInMovieFile(const std::string& path) {
  Movie movie = nullptr;
  if (NewMovieFromPath(path, &movie) != noErr || movie == nullptr) return -1;
  int32_t count = -1;
  if (Track track = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType)) {
    if (Media media = GetTrackMedia(track)) count = static_cast<int32_t>(GetMediaSampleCount(media));
  }
  DisposeMovie(movie);
  return count;
}

namespace {

seq2mov::Status outcomeStatusOfMovie(const SequenceOutcome& s) {
  constexpr int kFailed = static_cast<int>(seq2mov::Errc::failed);
  const std::string movie = s.moviePath.value_or("");
  if (s.kept) return {noErr, movie + ": already there, kept; sequence skipped"};
  if (s.writtenWhole()) {
    if (!s.manifestWanted || s.manifestPath) return {};
    return {kFailed, movie + ": no checksum manifest written" +
                                   (s.manifestProblem.empty() ? std::string() : ": " + s.manifestProblem)};
  }
  const int code = s.writeStatus != noErr && s.writeStatus != kMovieNotWritten ? s.writeStatus : kFailed;
  const auto frames = [&s] { return std::to_string(s.framesInMovie) + " of " + std::to_string(s.framesFound) + " frames"; };
  if (!s.moviePath) {
    if (s.writeStatus == kSequenceRefusedErr) {
      return {code, s.startFrame + ": no movie made (strict: the sequence has warnings)"};
    }
    if (s.writeStatus == kReferenceRefusedErr) return {code, s.startFrame + ": no reference movie made: " + s.problem};
    if (s.writeStatus == kNoFramesInRangeErr) {
      return {code, s.startFrame + ": no frame numbered within the in/out range; no movie made"};
    }
    if (!s.problem.empty()) return {code, s.startFrame + ": no movie made: " + s.problem};
    return {code, s.startFrame + ": no movie made"};
  }
  if (!s.problem.empty()) return {code, movie + ": " + s.problem};
  if (s.framesInMovie < 0) return {code, movie + ": the movie could not be written"};
  if (s.canceled && s.framesInMovie < s.framesFound) return {kFailed, movie + ": stopped with " + frames()};
  return {code, movie + ": holds " + frames() + " (a frame was missing or unreadable, or the write failed)"};
}

}  // namespace

seq2mov::Status OutcomeStatus(const SequenceOutcome& s) {
  seq2mov::Status status = outcomeStatusOfMovie(s);
  // A line that names the movie names its sequence too: a batch of reels
  // that share one name tells them apart by where their frames are.
  if (!status.message.empty() && status.message.find(s.startFrame) == std::string::npos) {
    status.message += " (the sequence of " + s.startFrame + ")";
  }
  return status;
}
