// Reference frame samples: one data reference per frame file and a sample
// pointing at the pixel data inside it; the movie holds no frame bytes.
#include <algorithm>

#include "extensions/ImageDescriptionExtensions.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Ranges.h"
#include "translator/FrameLookup.h"
#include "translator/FrameSamples.h"
#include "translator/VideoDescription.h"

namespace {

// The stamp of each of the plan's frames that discovery read, by its name
// in the folder open as folderFd (-1: by its path); none for the others.
std::vector<std::optional<fileio::FileStamp>> lookAtFrames(const SequencePlan& plan, int folderFd) {
  const auto count = static_cast<size_t>(std::max(0, plan.endFrame - plan.firstFrame));
  std::vector<std::optional<fileio::FileStamp>> looks(count);
  constexpr size_t kLooksPerThread = 4000;
  fs_services::ForEachRange(count, kLooksPerThread, [&](size_t begin, size_t end, size_t) {
    std::string path;
    for (size_t i = begin; i < end; ++i) {
      const auto index = plan.firstFrame + static_cast<int32_t>(i);
      const SequenceFrame* known = plan.frameAt(index);
      if (known == nullptr || !known->facts) continue;
      if (folderFd >= 0) {
        looks[i] = fileio::stampInFolder(folderFd, known->name);
      } else if (plan.framePath(index, path)) {
        looks[i] = fileio::stampAtPath(path);
      }
    }
  });
  return looks;
}

}  // namespace

SampleLoopEnd AddReferenceSamples(const SequencePlan& plan, Media media, FrameChecksums* checksums) {
  SampleLoopEnd end;
  ImageDescriptionHandle desc = MakeVideoDescription(plan);
  if (desc == nullptr) {
    end.status = memFullErr;
    return end;
  }
  const auto finish = [&](OSErr status) {
    DisposeHandle(AsHandle(desc));
    end.status = status;
    return end;
  };

  // Every frame is looked at again (it may have changed since discovery),
  // by its name in its folder, open once: all of them before the first
  // reference, on a few threads at once.
  const fileio::UniqueFd folder = fileio::openFolderForLookups(plan.folder);
  const std::vector<std::optional<fileio::FileStamp>> looks = lookAtFrames(plan, folder.valid() ? folder.get() : -1);
  std::string framePath;
  for (int32_t index = plan.firstFrame; index < plan.endFrame; ++index) {
    if (!plan.framePath(index, framePath)) {
      SysLog("Error finding filename for frame #%d in addVideoReferencesToMedia:\n", index);
      return finish(kNoFrameNameErr);
    }

    // The sample's byte range must lie inside the frame file, or the movie
    // would point past its end.
    JobFrame frame = LookedAtFrame(plan.frameAt(index), framePath, looks[static_cast<size_t>(index - plan.firstFrame)]);
    if (frame.reader) frame.reader->closeFile();
    const FrameSize size = frame.size;
    const uint64_t sampleBytes =
        FlavourSampleBytes(frame.flavour, static_cast<uint64_t>(size.width), static_cast<uint64_t>(size.height))
            .value_or(UINT64_MAX);
    const auto sampleSize = static_cast<uint32_t>(std::min<uint64_t>(sampleBytes, UINT32_MAX));
    const int32_t dataOffset = frame.dataOffset;
    if (frame.usable && frame.flavour != plan.flavour) {
      // The sample would be read as the first frame's codec: a movie of noise.
      const char* holds = FlavourRow(frame.flavour).name;
      SysLog("Frame #%d (%s) holds %s, not %s like the sequence's first frame; the movie ends before it\n", index,
             framePath.c_str(), holds, FlavourRow(plan.flavour).name);
      end.frameLoopStop = fs_services::lastPathComponent(framePath) + " holds " + holds + ", not " +
                          FlavourRow(plan.flavour).name + " like the sequence's first frame";
      return finish(kCantOpenFrameErr);
    }
    if (!frame.usable || sampleBytes > UINT32_MAX || !PixelDataLiesInFile(dataOffset, sampleSize, frame.stamp.size)) {
      SysLog("Error creating MyDPXFile #%d in addVideoReferencesToMedia:\n", index);
      end.frameLoopStop =
          fs_services::lastPathComponent(framePath) + " " +
          (frame.usable ? "is shorter than its header says"
                        : "can't be read: " +
                              (frame.refusal.reason.empty() ? "not a frame file" : frame.refusal.reason));
      return finish(kCantOpenFrameErr);
    }

    // The reference tells the file's inode, time and mode as the look at it
    // found them, without another one (the mode limits the movie file's).
    // The toolbox refuses a reference past the last index a description can
    // name, which ends the movie there.
    int16_t dataRefIndex = 0;
    OSErr err = AddMediaFileDataRef(media, &dataRefIndex, framePath, frame.stamp.inode, frame.stamp.modified,
                                    frame.stamp.mode);
    if (err == badDataRefIndex) {
      end.frameLoopStop = fs_services::lastPathComponent(framePath) + ": a reference movie can name at most " +
                          "65,535 frame files (its data-reference limit)";
      return finish(err);
    }
    if (err != noErr) {
      SysLog("Couldn't make DataRef for file %s\n", framePath.c_str());
      return finish(err);
    }
    if (static_cast<uint16_t>(dataRefIndex) == kMaxDataRefIndex) {
      SysLog("DataRefIndex = %d in addVideoReferencesToMedia: - last possible frame?\n", int{dataRefIndex});
    }

    {
      ImageDescription& d = **desc;
      d.dataRefIndex = static_cast<uint16_t>(dataRefIndex);
      d.resvd1 = 0;
      d.resvd2 = 0;
      // Each frame has a description of its own, so it can tell that frame's
      // own size and byte order.
      d.width = static_cast<uint16_t>(size.width);
      d.height = static_cast<uint16_t>(size.height);
      d.dataSize = sampleSize;
    }
    if (FlavourRow(plan.flavour).tenBitWordExtensions) {
      DPXEndianImageDescriptionExtension endian{frame.byteOrder};
      EndianSwapDpxE(&endian);
      SetImageDescriptionExtensionData(desc, kDPXEndianImageDescriptionExtension, 1, &endian, sizeof endian);
    }

    err = AddMediaSampleReference(media, dataOffset, sampleSize, plan.frameDuration,
                                  HandleAs<SampleDescription>(AsHandle(desc)), 1, 0, nullptr);
    if (err != noErr) return finish(err);
    // The movie never reads a referenced frame's pixels; the checksum reads
    // them once.
    if (checksums != nullptr) checksums->recordFromFile(framePath, uint32_t(dataOffset), sampleSize);
  }
  return finish(noErr);
}
