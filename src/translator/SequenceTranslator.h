// The sequence translator: turns one frame sequence (DPX or Cineon frames
// sharing a name prefix in one folder) into one QuickTime movie per call of
// translateSequence, with the frames copied into the movie or referenced
// where they lie, a 10-bit RGB sample description and a timecode track.
//
// One translator serves any number of jobs in turn, on one thread at a time.
// The fields hold the current job's state; they are public so that the
// action, tests and tools can read what a job found and wrote.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Digest.h"
#include "platform/DigestQueue.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/RangeCopy.h"
#include "platform/Types.h"
#include "readers/FrameReader.h"
#include "toolbox/ImageDescription.h"
#include "toolbox/Toolbox.h"
#include "translator/DpxProgressCallback.h"
#include "translator/FrameManifest.h"

// Frame file codes answered by openFileAtPath.
enum : int32_t {
  kNoFrameFile = 0,
  kDpxFrameFile = 1,
  kCineonFrameFile = 2,
};

// The translator's own statuses (kCantOpenFrameErr and friends) are in
// platform/Status.h with every other.

// What a caller may ask of a job beyond the sequence and the movie's format;
// the defaults ask nothing, and the job then behaves as it always has.
struct JobRequest {
  // Frame numbers (the digits that end a frame file's name, before its
  // extension) the movie keeps, both included.
  std::optional<int64_t> firstFrameNumber;
  std::optional<int64_t> lastFrameNumber;
  // A DPX timecode word (BCD, hours in the top byte) for the movie's first
  // frame, in place of what the frame holds or for frames that hold none.
  std::optional<uint32_t> startTimecode;
  // The timecode counts drop-frame whatever the frame rate row says.
  bool dropFrameTimecode = false;
  // A file already at the movie's path is kept as it is and no movie written.
  bool keepExistingMovie = false;
  // The reel name was given by name: a movie that gets no timecode track to
  // carry it says so.
  bool reelNamed = false;
  // A sequence with warnings (frames missing, numbered twice or named unlike
  // the start frame; a timecode that can't be counted) gets no movie
  // (kSequenceRefusedErr) instead of a movie with them.
  bool strict = false;
  // The movie (and its manifest) waits for the disk before taking its name
  // only when it replaces a file: faster, but a power cut soon after may
  // leave a new movie incomplete. For pipelines that flush the batch
  // themselves.
  bool flushOnlyToReplace = false;
};

// A timecode typed as "HH:MM:SS:FF", or "HH:MM:SS;FF" for drop-frame
// counting, as the DPX timecode word it stands for. None unless each field is
// two digits and hours < 24, minutes and seconds < 60.
struct TimecodeText {
  uint32_t word = 0xFFFFFFFFu;
  bool dropFrame = false;
};
std::optional<TimecodeText> ParseTimecodeText(const std::string& text);

// Why the timecode typed for a movie's start can't start it at the frame rate
// with this index (the options' frameRate key): it does not parse, its frame
// field is a whole second or more, it is drop-frame at a rate that does not
// count that way, or it names a number drop-frame counting skips. None when it
// can. The program and the library both refuse the request with this text.
std::optional<std::string> StartTimecodeRefusal(const std::string& text, int32_t frameRateIndex);

// The frame number a frame file's name ends with (before its extension);
// none when the name ends without digits or with more than 18 of them.
std::optional<int64_t> FrameNumberOfName(const std::string& name);

class SequenceTranslator {
 public:
  SequenceTranslator();
  ~SequenceTranslator();
  SequenceTranslator(const SequenceTranslator&) = delete;
  SequenceTranslator& operator=(const SequenceTranslator&) = delete;

  // ---- Job -----------------------------------------------------------
  // One translation job: path is the start frame's full path (none: nothing
  // happens), toFile the movie name, inDirectory the output folder (none:
  // the start frame's folder). The outcome is the movie file and the path
  // that getTargetFilePath answers afterwards; a movie refused because its
  // path names one of the sequence's frames leaves that path none.
  void translateSequence(const std::optional<std::string>& path, const std::string& toFile,
                        const std::optional<std::string>& inDirectory, bool isRefMovie, OSType withCodecType,
                        int32_t withFrameRateIndex, const std::optional<std::string>& withSourceID,
                        int32_t withColorRange, DpxProgressCallback* withUpdatesTo);
  // The movie path of the latest job that got as far as naming its movie.
  std::optional<std::string> getTargetFilePath() const;
  // The path a job names its movie with: the movie name without its
  // extension, "_.mov", in inDirectory or else beside the start frame.
  static std::string moviePathFor(const std::string& startFrame, const std::string& toFile,
                                  const std::optional<std::string>& inDirectory);

  // ---- Identification --------------------------------------------------
  // Whether the path names a usable DPX or Cineon frame file.
  bool isValidDpxFile(const std::string& path);
  // The reader for a frame file and its code (kDpxFrameFile, kCineonFrameFile,
  // or kNoFrameFile with no reader). Sets m_endian when the magic number is
  // recognised, and m_lastRefusal. The reader is the caller's to close.
  FrameReaderPtr openFileAtPath(const std::string& path, int32_t& fileCode);
  // The same for a file already open (its handle is the reader's then).
  FrameReaderPtr identifyOpenFile(const std::string& path, fs_services::ReadHandle&& file, int32_t& fileCode);

  // ---- Discovery -------------------------------------------------------
  // Collects the start frame's sequence into m_fileList in numeric order,
  // sets m_directoryPath and m_fileBaseName, leaves m_endian at the first
  // frame's byte order, and answers the count.
  int32_t countFramesInPath(const std::string& path);

  // What discovery read of a frame of m_fileList, kept for the conversion.
  struct KnownFrame {
    fileio::FileStamp stamp;
    FrameSize size{0.0f, 0.0f};
    int32_t dataOffset = 0;
    uint32_t endian = 1;
  };
  // A frame of the job as the sample loops use it. Where its file is still
  // the one discovery read, unchanged (the same stamp), its facts are what
  // discovery kept: a reference movie then only looks at the file (one
  // stat), a self-contained one opens it to copy the pixels. A changed file
  // is read again as a frame file.
  struct JobFrame {
    FrameSize size{0.0f, 0.0f};
    int32_t dataOffset = 0;
    fileio::FileStamp stamp;
    std::optional<fs_services::ReadHandle> file;  // opened, not read again
    FrameReaderPtr reader;                        // read again
    // Where the pixel data lie in the open file (see
    // FrameReader::pixelDataRange); none when they end beyond it.
    std::optional<PixelDataRange> pixelDataRange() const;
  };
  // Frame index (from 0) of m_fileList at path, opened when open asks it.
  // Sets m_endian to the frame's byte order. False, with m_lastRefusal
  // saying why, when it can't be opened or read as a frame file.
  bool lookAtFrame(int32_t index, const std::string& path, bool open, JobFrame& frame);
  // The rest of lookAtFrame for a frame read again by a reader.
  bool finishReadFrame(JobFrame& frame, int32_t fileCode);

  // ---- Timing ----------------------------------------------------------
  // Sets m_movieTimescale, m_frameDuration and m_tcDropFrame from the frame
  // rate table; unknown indexes take the first row.
  void setFrameRateIndex(int32_t index);
  // Narrows m_inFrame and m_outFrame to the frames numbered within
  // m_request's range (none in range: both 0).
  void applyFrameNumberRange();
  // Fills m_warnings for the job's frames and start timecode.
  void collectWarnings();

  // ---- Movie -----------------------------------------------------------
  // Writes the movie of the current job to m_saveName and answers the
  // status of closing it (or of the failed creation).
  OSErr saveMovie();
  // Whether m_saveName names one of the sequence's own frame files.
  bool movieWouldReplaceFrame() const;
  // The full path of frame index (from 0) of m_fileList into path, reusing
  // its storage; false when the list has no such frame.
  bool framePathForFrame(int32_t index, std::string& path) const;

  // ---- Samples ---------------------------------------------------------
  // Self-contained: copies every frame's pixel data into the media.
  OSErr addVideoFramesToMedia(Media theMedia);
  // Reference movie: one data reference and one sample per frame file,
  // pointing at the pixel data inside it.
  OSErr addVideoReferencesToMedia(Media theMedia);

  // ---- Fixity ----------------------------------------------------------
  // Each sample's checksum is taken as its bytes go into the movie: from
  // the pieces of its copy as they pass through memory, or from the frame
  // file's pixel range where they do not (a reference, or blocks shared
  // with the frame file). Recorded once the sample is in the movie; the
  // hashing goes on in worker threads where it would hold the loop up.
  // frameChecksumObserver starts a frame's checksum and answers what the
  // copy shows its pieces to (none without checksums); recordFrameChecksum
  // takes it once that copy's sample was added.
  fileio::CopyObserver* frameChecksumObserver(size_t frameBytes);
  void recordFrameChecksum(const std::string& framePath);
  void recordFrameChecksumFromFile(const std::string& framePath, uint64_t offset, uint64_t size);
  // The workers for the checksums asked for, started when first needed.
  fixity::DigestQueue& digestQueue();
  // Waits for the checksums still being taken; false (the reason in
  // m_manifestProblem) when a frame file's range could not be read.
  bool finishFrameChecksums();
  // Writes the current job's manifest beside its movie (see FrameManifest.h).
  bool writeFrameManifest();

  // ---- Sample description ----------------------------------------------
  // A new 10-bit RGB description with its byte-order and colour-range
  // extensions; the caller releases it. None when memory runs out.
  ImageDescriptionHandle makeVideoImageDescription();
  OSErr addImageDescriptionExtension(ImageDescriptionHandle desc);

  // ---- Timecode --------------------------------------------------------
  // Adds the disabled timecode track when the start frame had a timecode.
  OSErr addTimecodeTrackToMovie(Movie theMovie);
  // Whether m_startTimecode can start a timecode track at the job's rate
  // (decimal digits; hours, minutes, seconds and frames in range); when it
  // can't, why, for the sequence's summary. True for no timecode.
  bool startTimecodeIsCountable(std::string* why = nullptr) const;

  // ---- Job state, in this order ----------------------------------------
  int32_t m_inFrame = 0;
  int32_t m_outFrame = 0;
  std::optional<std::string> m_fileString;
  std::optional<std::string> m_fileBaseName;
  std::optional<std::vector<std::string>> m_fileList;
  // Device and inode of every file of m_fileList as discovery opened it,
  // sorted: whether the movie would replace one needs no stat per frame.
  std::vector<std::pair<uint64_t, uint64_t>> m_frameFileIds;
  // What discovery read of each frame of m_fileList, in its order.
  std::vector<std::optional<KnownFrame>> m_knownFrames;
  std::optional<std::string> m_directoryPath;
  int32_t m_currentFileCode = kNoFrameFile;
  std::optional<std::string> m_saveName;
  int32_t m_currentFrame = 0;
  int32_t m_totalFrames = 0;
  uint32_t m_startTimecode = 0xFFFFFFFFu;
  bool m_tcDropFrame = false;
  std::optional<std::string> m_sourceID;
  bool m_bMakeReferenceMovie = false;
  int32_t m_movieTimescale = 2997;
  int32_t m_frameDuration = 100;
  OSType m_codecType = FourCC("R10g");
  int32_t m_frameWidth = 0;
  int32_t m_frameHeight = 0;
  DpxProgressCallback* m_progressCallback = nullptr;  // not owned
  // Read by every job; stays as set between jobs.
  JobRequest m_request;
  uint32_t m_endian = 1;
  uint32_t m_colorRange = 0;
  // Outcome of the latest job's movie writing: saveMovie's status, or
  // kMovieNotWritten when the job ended before it wrote a movie. Callers use
  // it to tell a movie written now from a file left at the path earlier.
  OSErr m_saveStatus = kMovieNotWritten;
  // Checksums asked for (none: no manifest), the latest job's checksums in
  // movie order, and its manifest's path once written (or why it was not).
  std::optional<fixity::DigestAlgorithm> m_checksumAlgorithm;
  std::vector<fixity::ManifestEntry> m_frameChecksums;
  std::optional<std::string> m_manifestPath;
  std::string m_manifestProblem;
  std::unique_ptr<fixity::DigestQueue> m_digestQueue;
  std::vector<size_t> m_queuedChecksums;  // the entry of each queued job, in queue order
  // One frame's checksum from the pieces of its copy: XXH3 hashes faster
  // than the bytes could be kept for a worker, so it hashes each piece as it
  // goes by; MD5 is slow enough that keeping them (from the cache) for a
  // worker while the copy goes on pays.
  struct PieceChecksum final : fileio::CopyObserver {
    explicit PieceChecksum(fixity::DigestAlgorithm algorithm) : digest(algorithm) {}
    void piece(const void* data, size_t size) override;
    fixity::Digest digest;
    bool keep = false;
    std::vector<unsigned char> bytes;
  };
  std::unique_ptr<PieceChecksum> m_pieceChecksum;
  // The latest job created its movie file (what it holds is then this job's
  // movie, complete or not, even when writing it failed part way).
  bool m_movieFileCreated = false;
  // What became of the latest job's new movie file: whether it took its
  // path's place (and its identity then), or why not.
  MovieFileOutcome m_movieFile;
  // Where the latest job's movie bytes go while it is written (a temporary
  // file beside m_saveName).
  std::string m_movieWritePath;
  // The latest job's frame loop ended because the user asked it to stop.
  bool m_stoppedByRequest = false;
  // Why the latest job's frame loop ended before its last frame, naming the
  // frame ("frame 3 (shot.0003.dpx) is 4x2, not 8x4 like the sequence's
  // first frame"); empty when it did not, or when writing the movie failed
  // (the movie file's outcome says why then).
  std::string m_frameLoopStop;
  void stopFrameLoop(const std::string& framePath, const std::string& why);
  // Why the file last opened by openFileAtPath was not taken as a frame file
  // ("16-bit RGB, not 10-bit RGB in filled 32-bit words"); empty when it was.
  // isFrameFile: its first bytes were a DPX or Cineon magic number.
  struct Refusal {
    std::string reason;
    bool isFrameFile = false;
  };
  Refusal m_lastRefusal;
  // The latest job's warnings, one line each: the integrity problems of the
  // frames its movie takes (SequenceIntegrityLine), a start timecode that
  // can't be counted.
  std::vector<std::string> m_warnings;
};
