#include "action/VAVIdUZAction.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>

#include "action/SequenceSearch.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/UnicodeText.h"
#include "toolbox/Toolbox.h"
#include "translator/VavIdUZTranslator.h"

namespace {

constexpr const char* kUntitled = "untitled";

// The run's input as a list of paths: a single path becomes a list of one,
// anything else that is not a list counts as no path.
std::vector<std::string> inputPaths(const host::ActionInput& input) {
  if (const auto* path = std::get_if<std::string>(&input)) return {*path};
  if (const auto* list = std::get_if<std::vector<std::string>>(&input)) return *list;
  return {};
}

// What the options ask of every job beyond the Parts' keys; absent keys ask
// nothing.
JobRequest jobRequest(const host::OptionsDictionary& options) {
  JobRequest request;
  const auto frameNumber = [&options](const char* key) -> std::optional<int64_t> {
    if (!options.valueForKey(key)) return std::nullopt;
    const double value = options.doubleValue(key);
    if (!std::isfinite(value)) return std::nullopt;
    return static_cast<int64_t>(std::clamp(value, -9.0e18, 9.0e18));
  };
  request.firstFrameNumber = frameNumber(kInFrameKey);
  request.lastFrameNumber = frameNumber(kOutFrameKey);
  if (const std::optional<std::string> text = options.stringValue(kStartTimecodeKey); text && !text->empty()) {
    if (const std::optional<TimecodeText> timecode = ParseTimecodeText(*text)) {
      request.startTimecode = timecode->word;
      request.dropFrameTimecode = timecode->dropFrame;
    } else {
      SysLog("Start timecode \"%@\" is not HH:MM:SS:FF or HH:MM:SS;FF; the frames' own timecode is used\n",
             text->c_str());
    }
  }
  request.keepExistingMovie = options.boolValue(kKeepExistingMoviesKey);
  request.strict = options.boolValue(kStrictSequencesKey);
  return request;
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

// The sequence that a movie path was given to in a run.
struct SequenceClaim {
  std::string sequence;
  std::string startFrame;
};

}  // namespace

VAVIdUZAction::VAVIdUZAction() = default;
VAVIdUZAction::~VAVIdUZAction() = default;

host::ActionDefinition VAVIdUZAction::definition() {
  host::ActionDefinition def;
  def.name = "VAVIdUZAction";
  host::OptionsDictionary& d = def.defaultParameters;
  d.setNumber(kFileLocationKey, 1);    // beside the sequence
  d.setNumber(kFileNameKey, 2);        // the sequence name
  d.setString(kCustomFileNameKey, "");
  d.setNumber(kSourceIDKey, 2);
  d.setString(kCustomSourceIDKey, "");
  d.setNumber(kCodecChoiceKey, 0);     // 'R10k'
  d.setBool(kIsSelfContainedKey, false);  // the flag asks for a reference movie
  d.setNumber(kFrameRateKey, 3);       // 24 frames per second
  d.setNumber(kColorRangeTagKey, 0);
  d.setNumber(kCurrFileProgressKey, 0);
  d.setBool(kProgressVisibleKey, false);
  def.makeView = [] {
    auto view = std::make_unique<host::View>();
    view->addSubview(std::make_unique<host::TextField>(kFileNameTextTag));
    view->addSubview(std::make_unique<host::TextField>(kFileCountTextTag));
    return view;
  };
  return def;
}

bool VAVIdUZAction::initWithDefinition(const host::ActionDefinition& def, bool fromArchive) {
  return AMBundleAction::initWithDefinition(def, fromArchive);
}

host::ActionOutput VAVIdUZAction::runWithInput(const host::ActionInput& input, host::AMBundleAction* fromAction,
                                               std::string* error) {
  (void)fromAction;
  (void)error;  // failures go to the log and into lastRunReport, never to the host

  m_done = false;
  // A host that sets its own request before it calls stop() can't lose a
  // stop that came just before the run cleared m_done.
  if (m_hostStop != nullptr && *m_hostStop) m_done = true;
  m_report = RunReport{};
  m_parameters = &parameters();
  m_fileNameText = textFieldWithTag(view(), kFileNameTextTag);
  m_fileCountText = textFieldWithTag(view(), kFileCountTextTag);

  const std::vector<std::string> paths = inputPaths(input);
  if (paths.empty()) return std::nullopt;

  m_translator = std::make_unique<VavIdUZTranslator>();
  SequenceSearchResult found =
      FindSequenceStartFrames(paths, m_parameters->boolValue(kSearchSubfoldersKey), *m_translator, &m_done);
  const std::vector<std::string>& startFrames = found.startFrames;
  m_report.inputsWithoutSequence = std::move(found.inputsWithoutSequence);
  m_report.whyNoSequence = std::move(found.whyNoSequence);
  m_translator->m_request = jobRequest(*m_parameters);

  const int32_t fileLocation = m_parameters->intValue(kFileLocationKey);
  std::optional<std::string> targetDirectory = m_parameters->stringValue(kTargetDirectoryKey);
  if (targetDirectory) targetDirectory = fs_services::expandTilde(*targetDirectory) + "/";
  const int32_t fileName = m_parameters->intValue(kFileNameKey);
  const std::optional<std::string> customFileName = m_parameters->stringValue(kCustomFileNameKey);
  const int32_t sourceID = m_parameters->intValue(kSourceIDKey);
  const std::optional<std::string> customSourceID = m_parameters->stringValue(kCustomSourceIDKey);
  const OSType codecType = m_parameters->intValue(kCodecChoiceKey) == 0 ? FourCC("R10k") : FourCC("R10g");
  const bool isRefMovie = m_parameters->boolValue(kIsSelfContainedKey);
  const int32_t frameRate = m_parameters->intValue(kFrameRateKey);
  const int32_t colorRangeTag = m_parameters->intValue(kColorRangeTagKey);
  const std::optional<std::string> checksums = m_parameters->stringValue(kFrameChecksumsKey);
  const bool checksumsWanted = checksums && !checksums->empty();
  m_translator->m_checksumAlgorithm =
      checksumsWanted ? fixity::digestAlgorithmNamed(*checksums) : std::nullopt;
  if (checksumsWanted && !m_translator->m_checksumAlgorithm) {
    SysLog("Unknown checksum \"%@\" (md5 or xxh128); no manifests written\n", checksums->c_str());
  }

  std::vector<std::string> output;
  std::map<std::string, SequenceClaim> moviesClaimed;
  showProgressBar(true);
  const int32_t total = static_cast<int32_t>(startFrames.size());
  for (int32_t i = 0; i < total; ++i) {
    if (stopRequested()) {
      m_report.sequencesNotStarted = total - i;
      break;
    }
    const std::string& startFrame = startFrames[static_cast<size_t>(i)];
    m_currentSequence = i + 1;
    m_sequenceCount = total;
    updateFileCount(i + 1, total);
    updateFileName(startFrame);

    const std::string movieName = getStringForNamingConvention(fileName, startFrame, customFileName);
    const std::string sourceName = getStringForNamingConvention(sourceID, startFrame, customSourceID);
    const std::optional<std::string> outputFolder =
        fileLocation == 0 ? targetDirectory : std::optional(fs_services::deletingLastPathComponent(startFrame));

    // Two different sequences of one run never share a movie: the later
    // one would replace the earlier one's movie, which the run has already
    // reported as written. The same sequence given twice makes the same
    // movie again.
    const std::string moviePath = VavIdUZTranslator::moviePathFor(startFrame, movieName, outputFolder);
    const auto [claim, claimed] = moviesClaimed.emplace(fileKey(moviePath), SequenceClaim{sequenceKey(startFrame), startFrame});
    if (!claimed && claim->second.sequence != sequenceKey(startFrame)) {
      SysLog("Movie file %@ is the movie of %@, made earlier in this run; %@ is not converted\n", moviePath.c_str(),
             claim->second.startFrame.c_str(), startFrame.c_str());
      SequenceOutcome outcome;
      outcome.startFrame = startFrame;
      outcome.moviePath = moviePath;
      outcome.canceled = stopRequested();
      outcome.writeStatus = dupFNErr;
      outcome.problem = "is the movie of " + claim->second.startFrame + ", made earlier in this run; " + startFrame +
                        " is not converted";
      m_report.sequences.push_back(outcome);
      if (m_onSequence) m_onSequence(m_report.sequences.back());
      continue;
    }

    // A job that ends before it names its movie leaves the translator's path
    // as it was; cleared here, the previous sequence's movie is never taken
    // for this one's.
    m_translator->m_saveName.reset();
    m_translator->translateVavIdUz(startFrame, movieName, outputFolder, isRefMovie, codecType, frameRate, sourceName,
                                   colorRangeTag, this);

    SequenceOutcome outcome;
    outcome.startFrame = startFrame;
    outcome.moviePath = m_translator->getTargetFilePath();
    outcome.canceled = stopRequested();
    outcome.writeStatus = m_translator->m_saveStatus;
    outcome.warnings = m_translator->m_warnings;
    if (outcome.moviePath && outcome.writeStatus == kMovieKeptErr) {
      outcome.kept = true;
      outcome.framesFound = m_translator->m_outFrame - m_translator->m_inFrame;
    } else if (outcome.moviePath) {
      outcome.framesFound = m_translator->m_outFrame - m_translator->m_inFrame;
      // Only a movie file this job created is counted: when creating it
      // failed, a file at the path is an earlier one, not this job's movie.
      outcome.framesInMovie =
          m_translator->m_movieFileCreated ? CountVideoSamplesInMovieFile(*outcome.moviePath) : -1;
      outcome.writeStatus = m_translator->m_saveStatus;
      outcome.manifestWanted = checksumsWanted;
      outcome.manifestPath = m_translator->m_manifestPath;
      outcome.manifestProblem = m_translator->m_manifestProblem;
      output.push_back(*outcome.moviePath);
    }
    reportSequenceEnd(i + 1, total, outcome);
    m_report.sequences.push_back(std::move(outcome));
    if (m_onSequence) m_onSequence(m_report.sequences.back());
  }
  m_report.stopped = stopRequested();

  showProgressBar(false);
  m_currentSequence = 0;  // the closing report below is of no sequence
  updateFileName("(done)");
  updateDpxCount(0, 100);

  m_translator.reset();
  return output;
}

void VAVIdUZAction::stop() { m_done = true; }

std::string VAVIdUZAction::getStringForNamingConvention(int32_t convention, const std::optional<std::string>& path,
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

bool VAVIdUZAction::isCanceled() { return stopRequested(); }

void VAVIdUZAction::updateFileName(const std::string& name) {
  if (m_fileNameText != nullptr) m_fileNameText->setStringValue(name);
}

void VAVIdUZAction::updateFileCount(int32_t count, int32_t outOf) {
  if (m_fileCountText != nullptr) m_fileCountText->setStringValue(FormatLogMessage("File %d of %d", count, outOf));
}

void VAVIdUZAction::setFrameProgressObserver(FrameProgressObserver observer) {
  m_progressObserver = std::move(observer);
}

void VAVIdUZAction::reportSequenceEnd(int32_t sequence, int32_t sequences, const SequenceOutcome& outcome) {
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
  m_progressObserver(progress);
}

void VAVIdUZAction::updateDpxCount(int32_t count, int32_t outOf) {
  if (m_progressObserver && m_currentSequence > 0 && m_translator != nullptr && m_translator->m_fileString) {
    FrameProgress progress;
    progress.sequence = m_currentSequence;
    progress.sequences = m_sequenceCount;
    progress.startFrame = *m_translator->m_fileString;
    progress.framesDone = count;
    progress.frames = outOf + 1;
    m_progressObserver(progress);
  }
  if (m_parameters == nullptr) return;
  // A sequence of one frame is reported as frame 0 of 0: that frame is the
  // whole sequence, so it shows as complete rather than as no number.
  const double progress =
      outOf == 0 ? 100.0 : static_cast<double>(count) * 100.0 / static_cast<double>(outOf);
  m_parameters->setNumber(kCurrFileProgressKey, progress);
}

void VAVIdUZAction::showProgressBar(bool visible) {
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
