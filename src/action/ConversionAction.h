// The workflow action: turns each frame sequence named by its input paths
// into one QuickTime movie and answers the movies' paths. It runs a typed
// request (run); its workflow entry (runWithInput) reads the request from
// the host's options dictionary. It reports progress to its observers, into
// that dictionary and into two text fields of its panel, and stops early
// when asked to.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Digest.h"
#include "platform/Host.h"
#include "action/SequenceSearch.h"
#include "platform/Types.h"
#include "seq2mov/ConvertOptions.h"
#include "seq2mov/Progress.h"
#include "seq2mov/Status.h"
#include "translator/DpxProgressCallback.h"
#include "translator/SequenceJob.h"

// Tags of the panel's text fields.
enum : int32_t {
  kFileNameTextTag = 101,   // the path of the sequence being converted
  kFileCountTextTag = 102,  // "File %d of %d"
};

// What became of one sequence of a run, for hosts that report failures (the
// action itself reports none). framesFound is the translator's count of the
// sequence's frames; framesInMovie the number of video samples found when
// the written movie is read back, -1 when it can't be read.
struct SequenceOutcome {
  std::string startFrame;
  // None when the job ended before it named its movie.
  std::optional<std::string> moviePath;
  int32_t framesFound = 0;
  int32_t framesInMovie = -1;
  // A stop request had arrived when the job returned.
  bool canceled = false;
  // Status of writing the movie (0 when it was written and closed).
  OSErr writeStatus = 0;
  // A movie was already at the path and was kept, as the options asked.
  bool kept = false;
  // Why the movie is not whole, naming the cause, when the run knows more
  // than the status says (empty otherwise).
  std::string problem;
  // Checksums were asked for; the manifest written beside the movie, or
  // why there is none.
  bool manifestWanted = false;
  std::optional<std::string> manifestPath;
  std::string manifestProblem;
  // The sequence's warnings, one line each ("shot.: frames 1010-1011
  // missing; ..."); with strictSequences they refused it (writeStatus
  // kSequenceRefusedErr, no movie).
  std::vector<std::string> warnings;

  bool writtenWhole() const {
    return moviePath.has_value() && framesFound > 0 && framesInMovie == framesFound && writeStatus == 0;
  }
  // A movie to hand on: whole, or finished with the frames added before a stop.
  bool listed() const {
    return moviePath.has_value() && (writtenWhole() || (canceled && writeStatus == 0 && framesInMovie > 0));
  }
};

// What became of the sequence, for people: ok for a movie written whole
// (with its manifest, when one was wanted) or kept (the message then says
// it was kept); else the failure, naming the movie or the start frame and
// the cause. The program and the library both show this message.
seq2mov::Status OutcomeStatus(const SequenceOutcome& outcome);

struct RunReport {
  // Input paths looked at that gave no sequence, in input order.
  std::vector<std::string> inputsWithoutSequence;
  // Why, one for each of inputsWithoutSequence at the same place: what was
  // wrong with the file, or with a folder's first candidate file (the first
  // that began like a DPX or Cineon file, else its first entry), named
  // ("shot.0001.dpx: 16-bit RGB, not 10-bit RGB in filled 32-bit words").
  std::vector<std::string> whyNoSequence;
  // Frames found beyond the system's path limit, which no call can read.
  std::vector<UnreadablePath> pathsTooLong;
  // One entry per sequence started, in the order converted.
  std::vector<SequenceOutcome> sequences;
  // Start frames gathered but never started because of a stop request.
  int32_t sequencesNotStarted = 0;
  bool stopped = false;
};

// One step of a run's progress: frame framesDone of frames of sequence
// number `sequence` (from 1) of `sequences`. The last report of a sequence
// has finished set and counts the frames the movie holds.
using FrameProgress = seq2mov::Progress;
using FrameProgressObserver = std::function<void(const FrameProgress&)>;

class ConversionAction : public host::WorkflowAction, public DpxProgressCallback {
 public:
  ConversionAction();
  ~ConversionAction() override;

  // The bundle's description of the action: the options a new action starts
  // with (movie and source named by the sequence name, 24 frames per second,
  // 'R10k', self-contained, movies beside their sequences, colour-range tag
  // 0) and its panel (the two text fields).
  static host::ActionDefinition definition();

  bool initWithDefinition(const host::ActionDefinition& definition, bool fromArchive) override;
  // Reads the request from the options dictionary (seq2mov::readOptionKeys)
  // and runs it on the input's paths.
  host::ActionOutput runWithInput(const host::ActionInput& input, host::WorkflowAction* fromAction,
                                  std::string* error) override;
  // Converts every sequence the paths name as the request asks; answers
  // the movies written (whole, or finished after a stop), in input order.
  // The request is taken as it is: callers check it (seq2mov::validate)
  // first.
  std::vector<std::string> run(const std::vector<std::string>& paths, const seq2mov::ConvertOptions& request);
  // The next input path of a list that arrives while the run goes on
  // (false: the list has ended). Called one at a time, from whichever thread
  // needs the next sequence, never after a stop; it may block.
  using PathSource = std::function<bool(std::string& path)>;
  // The same run on paths taken as they arrive: each path's sequences start
  // as soon as a job is free, before the list ends; the sequence count
  // reported is of those found so far.
  std::vector<std::string> run(const PathSource& source, const seq2mov::ConvertOptions& request);
  void stop() override;

  // The movie or source name for a sequence: 2 the sequence name, 3 the
  // start frame's name without extension, 4 its folder's name, 5 that
  // folder's parent's name, anything else the custom name; "untitled" for
  // an empty or missing name.
  static std::string getStringForNamingConvention(int32_t convention, const std::optional<std::string>& path,
                                                  const std::optional<std::string>& customName);

  // ---- DpxProgressCallback -----------------------------------------------
  bool isCanceled() override;
  void updateFileName(const std::string& name) override;
  void updateFileCount(int32_t count, int32_t outOf) override;
  void updateDpxCount(int32_t count, int32_t outOf) override;

  void showProgressBar(bool visible);

  // What the latest run found and wrote.
  const RunReport& lastRunReport() const { return m_report; }

  // Called on the converting thread before each frame is added and once when
  // each sequence ends; it may call stop(). With several jobs the calls come
  // from their threads, one at a time.
  void setFrameProgressObserver(FrameProgressObserver observer);
  // Called when a sequence starts or ends and, with several jobs, as frames
  // go in (under the same lock as the frame observer).
  void setRunProgressObserver(std::function<void(const seq2mov::RunProgress&)> observer) {
    m_runObserver = std::move(observer);
  }
  // A stop request of the host's own (not owned). A run clears m_done as it
  // starts, so a stop() that came just before would be lost; a host that
  // triggers this request loses none: the run starts stopped when it is set.
  void setStopRequest(const seq2mov::StopRequest* request) { m_hostStop = request; }
  // Called with each sequence's outcome as soon as its movie is finished,
  // before the next sequence starts (with several jobs: in the order they
  // end, one at a time).
  void setSequenceHandler(std::function<void(const SequenceOutcome&)> handler) { m_onSequence = std::move(handler); }

 private:
  class ParallelJob;
  // What every sequence of a run is converted with.
  struct SequenceSettings {
    int32_t fileLocation = 0;
    std::optional<std::string> targetDirectory;
    int32_t fileName = 0;
    std::optional<std::string> customFileName;
    int32_t sourceID = 0;
    std::optional<std::string> customSourceID;
    OSType codecType = 0;
    bool isRefMovie = false;
    int32_t frameRate = 0;
    std::optional<RateFraction> exactRate;
    bool rateFromHeader = false;
    int32_t colorRangeTag = 0;
    bool checksumsWanted = false;
    int32_t jobs = 1;
    std::optional<fixity::DigestAlgorithm> checksumAlgorithm;
    // What every job of the run asks beyond the sequence and the format.
    JobRequest request;
  };
  class StartFrameFeed;
  // One sequence of the run as the feed hands it out.
  struct SequenceTicket {
    int32_t index = 0;  // from 0, in input order
    std::string startFrame;
    // The start frame of an earlier sequence whose movie has the same path.
    std::optional<std::string> claimedBy;
    // The file at the movie's path (or at its manifest's) is one of the
    // run's inputs, so the sequence is not converted: why, when so.
    std::optional<std::string> inputAtOutput;
  };
  // A parallel run's progress: each sequence's share done, the sequences
  // finished and the start frames of those in progress.
  struct ParallelProgress {
    std::vector<double> fraction;
    double percentDone = 0.0;
    int32_t finished = 0;
    std::vector<std::string> running;
  };

  std::string movieNameFor(const std::string& startFrame) const;
  std::string moviePathFor(const std::string& startFrame) const;
  std::optional<std::string> outputFolderFor(const std::string& startFrame) const;
  // The sequence at index of the run; *converted is false when its movie is
  // refused (another sequence's) and no conversion was tried.
  SequenceOutcome convertSequence(const SequenceTicket& ticket, DpxProgressCallback* progress, bool* converted);
  // The run once the request is read: the feed's sequences, one job at a
  // time or several.
  std::vector<std::string> runFeed(StartFrameFeed& feed);
  void beginRun(const seq2mov::ConvertOptions& request);
  // Converts the sequences with up to jobs translators at a time; answers
  // the movies in input order.
  std::vector<std::string> runInParallel(StartFrameFeed& feed, int32_t jobs);
  void parallelJobStarted(int32_t index, const std::string& startFrame);
  // The parallel progress holds a share for sequence index and every
  // sequence found so far.
  void growParallelProgressLocked(int32_t index);
  void parallelJobEndedLocked(int32_t index, const SequenceOutcome& outcome, bool converted);
  void parallelFrameProgress(int32_t sequence, const std::string& startFrame, int32_t count, int32_t outOf);
  void showParallelProgressLocked();
  void showRunProgressLocked();
  // A run of one job at a time: finished sequences of total, running the one
  // named (none: between sequences).
  void reportRunOfOne(int32_t finished, int32_t total, const std::string* running);
  void reportRunOfOneLocked(int32_t finished, int32_t total, const std::string* running);
  void reportSequenceEnd(int32_t sequence, int32_t sequences, const SequenceOutcome& outcome);
  void reportFramesLocked(int32_t sequence, const std::string& startFrame, int32_t count, int32_t outOf);

  FrameProgressObserver m_progressObserver;
  int32_t m_currentSequence = 0;
  // Sequences of the run (found so far, while its paths still arrive).
  std::atomic<int32_t> m_sequenceCount{0};
  int32_t m_parallelJobs = 1;
  host::TextField* m_fileCountText = nullptr;    // not owned
  host::TextField* m_fileNameText = nullptr;     // not owned
  host::OptionsDictionary* m_parameters = nullptr;  // not owned
  // The start frame of the sequence a run of one job at a time converts.
  std::optional<std::string> m_currentStartFrame;
  std::atomic<bool> m_done{false};
  const seq2mov::StopRequest* m_hostStop = nullptr;  // not owned
  std::function<void(const seq2mov::RunProgress&)> m_runObserver;
  std::function<void(const SequenceOutcome&)> m_onSequence;
  std::unique_ptr<SequenceSettings> m_settings;
  std::unique_ptr<ParallelProgress> m_parallel;
  // Observer and handler calls, the panel's fields and the progress key are
  // updated by one job at a time.
  std::mutex m_progressMutex;

  bool stopRequested() const { return m_done || (m_hostStop != nullptr && m_hostStop->stopRequested()); }

  RunReport m_report;
};

// Option keys (their meanings are in seq2mov/ConvertOptions.h).
inline constexpr const char* kFileLocationKey = seq2mov::optionkey::fileLocation;
inline constexpr const char* kTargetDirectoryKey = seq2mov::optionkey::targetDirectory;
inline constexpr const char* kFileNameKey = seq2mov::optionkey::fileName;
inline constexpr const char* kCustomFileNameKey = seq2mov::optionkey::customFileName;
inline constexpr const char* kSourceIDKey = seq2mov::optionkey::sourceID;
inline constexpr const char* kCustomSourceIDKey = seq2mov::optionkey::customSourceID;
inline constexpr const char* kCodecChoiceKey = seq2mov::optionkey::codecChoice;
inline constexpr const char* kIsSelfContainedKey = seq2mov::optionkey::isSelfContained;
inline constexpr const char* kFrameRateKey = seq2mov::optionkey::frameRate;
inline constexpr const char* kFrameRateExactKey = seq2mov::optionkey::frameRateExact;
inline constexpr const char* kColorRangeTagKey = seq2mov::optionkey::colorRangeTag;
// Keys beyond the bundle's own: absent, each asks nothing.
inline constexpr const char* kInFrameKey = seq2mov::optionkey::inFrame;            // first frame number kept
inline constexpr const char* kOutFrameKey = seq2mov::optionkey::outFrame;          // last frame number kept
inline constexpr const char* kStartTimecodeKey = seq2mov::optionkey::startTimecode;  // "HH:MM:SS:FF" or "HH:MM:SS;FF"
inline constexpr const char* kKeepExistingMoviesKey = seq2mov::optionkey::keepExistingMovies;
inline constexpr const char* kSearchSubfoldersKey = seq2mov::optionkey::searchSubfolders;
// Sequences converted at a time (0: one per processor; absent: 1).
inline constexpr const char* kJobsKey = seq2mov::optionkey::jobCount;
// "md5" or "xxh128": a manifest of each frame's checksum beside each movie.
inline constexpr const char* kFrameChecksumsKey = seq2mov::optionkey::frameChecksums;
// A sequence with warnings (frames missing, numbered twice or named unlike
// the start frame; a timecode that can't be counted) gets no movie.
inline constexpr const char* kStrictSequencesKey = seq2mov::optionkey::strictSequences;
// A movie (and its manifest) that takes an empty place is not waited for on
// the disk; one that replaces a file still is.
inline constexpr const char* kNoSyncKey = seq2mov::optionkey::noSync;
// Keys the action writes.
inline constexpr const char* kCurrFileProgressKey = seq2mov::optionkey::currFileProgress;
inline constexpr const char* kProgressVisibleKey = seq2mov::optionkey::progressVisible;

// Counts the video samples of the movie at path, or -1 when it can't be
// read as a movie with a video track.
int32_t CountVideoSamplesInMovieFile(const std::string& path);

// The naming convention's number under fileName and sourceID (0, the
// custom name, for Naming::custom).
int32_t NamingConventionNumber(seq2mov::Naming naming);
