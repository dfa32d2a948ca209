// Self-contained frame samples: every frame's pixel data copied into the
// movie straight from its file (sharing its blocks where the file systems
// allow). When each frame's checksum is taken and the blocks can't be
// shared, the copy goes piece by piece through memory as a plain one does
// and each piece is hashed as it passes. Shared blocks are hashed from the
// frame file, whose bytes the copy never reads.
#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/RangeCopy.h"
#include "translator/ConvertedSamples.h"
#include "translator/FrameLookup.h"
#include "translator/FrameSamples.h"
#include "translator/VideoDescription.h"

namespace {

std::string stopAt(const std::string& framePath, const std::string& why) {
  return fs_services::lastPathComponent(framePath) + " " + why;
}

}  // namespace

SampleLoopEnd AddSelfContainedSamples(const SequencePlan& plan, Media media, const std::string& movieFile,
                                      FrameChecksums* checksums, DpxProgressCallback* progress) {
  SampleLoopEnd end;
  ImageDescriptionHandle desc = MakeVideoDescription(plan);
  if (desc == nullptr) {
    end.status = memFullErr;
    return end;
  }
  // The description tells one byte order for all samples.
  const uint32_t descriptionByteOrder = plan.byteOrder;

  // What each sample holds; a flavour the codec does not take as it is goes
  // through the converting copy instead of the direct one.
  const auto frameBytes = static_cast<int64_t>(plan.sampleBytes());
  const bool converting = !FlavourIsDirect(plan.flavour);
  ConversionBuffers conversion;
  // A checksum is taken from the copy's pieces, unless the movie shares the
  // frame's blocks: then it reads them from the frame file instead. Whether
  // it will is asked of the movie's file as the copy asks it.
  fileio::OpenedFile movieOpened;
  std::optional<fileio::RangeCopier> shareProbe;
  if (checksums != nullptr && !movieFile.empty()) {
    movieOpened = fileio::openForReading(movieFile);
    if (movieOpened) shareProbe.emplace(movieOpened.fd.get(), fileio::RangeCopier::kShare);
  }
  if (frameBytes <= 0 || frameBytes > INT32_MAX) {
    DisposeHandle(AsHandle(desc));
    end.status = memFullErr;
    return end;
  }

  const OSErr beginErr = BeginMediaEdits(media);
  if (beginErr != noErr) {
    DisposeHandle(AsHandle(desc));
    end.status = beginErr;
    return end;
  }

  const fileio::UniqueFd folder = fileio::openFolderForLookups(plan.folder);
  std::string framePath;
  for (int32_t index = plan.firstFrame; index < plan.endFrame; ++index) {
    if (progress != nullptr) progress->updateDpxCount(index - plan.firstFrame, plan.endFrame - plan.firstFrame - 1);

    if (!plan.framePath(index, framePath)) {
      SysLog("Error finding filename for frame #%d in addVideoFramesToMedia:\n", index);
      break;
    }

    JobFrame frame = LookAtFrame(plan.frameAt(index), framePath, true, folder.valid() ? folder.get() : -1);
    if (!frame.usable) {
      SysLog("Error creating MyDPXFile #%d in addVideoFramesToMedia:\n", index);
      end.frameLoopStop = stopAt(
          framePath, "can't be read: " + (frame.refusal.reason.empty() ? "not a frame file" : frame.refusal.reason));
      break;
    }

    // Every sample has the description's size and byte order: a frame that
    // differs would be stored as garbage, so the movie ends before it.
    const FrameSize size = frame.size;
    if (static_cast<int32_t>(size.width) != plan.width || static_cast<int32_t>(size.height) != plan.height) {
      SysLog("Frame #%d (%s) is %dx%d, not %dx%d like the sequence's first frame; the movie ends before it\n", index,
             framePath.c_str(), static_cast<int>(size.width), static_cast<int>(size.height), plan.width, plan.height);
      end.frameLoopStop = stopAt(framePath, "is " + std::to_string(static_cast<int>(size.width)) + "x" +
                                                std::to_string(static_cast<int>(size.height)) + ", not " +
                                                std::to_string(plan.width) + "x" + std::to_string(plan.height) +
                                                " like the sequence's first frame");
      break;
    }
    if (frame.byteOrder != descriptionByteOrder) {
      SysLog("Frame #%d (%s) has another byte order than the sequence's first frame; the movie ends before it\n",
             index, framePath.c_str());
      end.frameLoopStop = stopAt(framePath, "has another byte order than the sequence's first frame");
      break;
    }

    if (frame.flavour != plan.flavour) {
      const char* holds = FlavourRow(frame.flavour).name;
      SysLog("Frame #%d (%s) holds %s, not %s like the sequence's first frame; the movie ends before it\n", index,
             framePath.c_str(), holds, FlavourRow(plan.flavour).name);
      end.frameLoopStop = stopAt(framePath, std::string("holds ") + holds + ", not " + FlavourRow(plan.flavour).name +
                                                " like the sequence's first frame");
      break;
    }

    // The same checks as a read, then the bytes go from the frame's file
    // into the movie's. A frame that turns out shorter than its header says
    // (cut while being read) ends the movie before it, as a failed read does.
    const std::optional<PixelDataRange> range = frame.pixelDataRange();
    bool hashPieces = checksums != nullptr;
    if (range && shareProbe && !converting) {
      const uint64_t block = shareProbe->shareBlockSize(range->source);
      hashPieces = block == 0 || range->length < block;
    }
    fileio::CopyObserver* const observer =
        hashPieces ? checksums->observer(static_cast<size_t>(frameBytes)) : nullptr;
    OSErr addErr = ioErr;
    if (range && converting) {
      addErr = AddConvertedSample(media, *range, plan.flavour, static_cast<uint64_t>(plan.width),
                                  static_cast<uint64_t>(plan.height), plan.frameDuration,
                                  HandleAs<SampleDescription>(AsHandle(desc)), conversion, observer);
    } else if (range) {
      addErr = AddMediaSampleFromFile(media, range->source, range->offset, static_cast<unsigned long>(frameBytes),
                                      plan.frameDuration, HandleAs<SampleDescription>(AsHandle(desc)), 1, 0, nullptr,
                                      observer);
    }
    frame = JobFrame{};  // closes the file
    if (addErr != noErr) {
      if (!range || addErr == eofErr || (!converting && GetMoviesError() == eofErr)) {
        SysLog("Frame #%d (%s) is shorter than its header says; the movie ends before it\n", index, framePath.c_str());
        end.frameLoopStop = stopAt(framePath, "is shorter than its header says");
      } else if (addErr == ioErr && !MediaStorageWriteFailed(media)) {
        // A frame that can't be read is named, never taken for a missing one.
        const std::string& why = GetMoviesErrorText();
        SysLog("Frame #%d (%s) can't be read; the movie ends before it\n", index, framePath.c_str());
        end.frameLoopStop = stopAt(framePath, "can't be read" + (why.empty() ? std::string() : ": " + why));
      }
      break;
    }
    if (checksums != nullptr) {
      if (observer != nullptr) {
        checksums->record(framePath);
      } else {
        checksums->recordFromFile(framePath, range->offset, static_cast<uint64_t>(frameBytes));
      }
    }
    if (progress != nullptr && progress->isCanceled()) {
      end.stoppedByRequest = true;
      break;
    }
  }

  end.status = EndMediaEdits(media);
  DisposeHandle(AsHandle(desc));
  return end;
}
