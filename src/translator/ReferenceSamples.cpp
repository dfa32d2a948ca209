// Reference frame samples: one data reference per frame file and a sample
// pointing at the pixel data inside it; the movie holds no frame bytes.
#include "extensions/ImageDescriptionExtensions.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "translator/VavIdUZTranslator.h"

OSErr VavIdUZTranslator::addVideoReferencesToMedia(Media theMedia) {
  ImageDescriptionHandle desc = makeVideoImageDescription();
  if (desc == nullptr) return memFullErr;
  const auto releaseDescription = [&] { DisposeHandle(AsHandle(desc)); };

  std::string framePath;
  for (m_currentFrame = m_inFrame; m_currentFrame < m_outFrame; ++m_currentFrame) {
    if (!framePathForFrame(m_currentFrame, framePath)) {
      SysLog("Error finding filename for frame #%d in addVideoReferencesToMedia:\n", m_currentFrame);
      releaseDescription();
      return kNoFrameNameErr;
    }

    int32_t fileCode = kNoFrameFile;
    FrameReaderPtr reader = openFileAtPath(framePath, fileCode);

    // The sample's byte range must lie inside the frame file, or the movie
    // would point past its end.
    uint32_t sampleSize = 0;
    int32_t dataOffset = 0;
    NSSize size;
    bool usable = reader && fileCode != kNoFrameFile;
    if (usable) {
      size = reader->frameSize();
      sampleSize = static_cast<uint32_t>(size.width * size.height * 4.0f);
      dataOffset = reader->dataOffset();
      usable = dataOffset >= 0 && uint64_t(uint32_t(dataOffset)) + sampleSize <= reader->filesize();
    }
    if (!usable) {
      SysLog("Error creating MyDPXFile #%d in addVideoReferencesToMedia:\n", m_currentFrame);
      stopFrameLoop(framePath, reader && fileCode != kNoFrameFile
                                   ? "is shorter than its header says"
                                   : "can't be read: " +
                                         (m_lastRefusal.reason.empty() ? "not a frame file" : m_lastRefusal.reason));
      if (reader) reader->closeFile();
      releaseDescription();
      return kCantOpenFrameErr;
    }

    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    // The reference tells the file's inode and time as the reader's open
    // found them, without another look at the file.
    const auto identity = reader->fileIdentity();
    const auto modified = reader->fileModified();
    OSErr err = identity && modified
                    ? QTNewDataReferenceForOpenFile(framePath, identity->second, *modified, &dataRef, &dataRefType)
                    : QTNewDataReferenceFromFullPathCFString(framePath, kQTNativeDefaultPathStyle, 0, &dataRef,
                                                             &dataRefType);
    if (err != noErr) {
      SysLog("Couldn't make DataRef for file %@\n", framePath.c_str());
      if (dataRef) DisposeHandle(dataRef);
      reader->closeFile();
      releaseDescription();
      return err;
    }
    if (dataRef == nullptr) {
      SysLog("Couldn't make DataRef for file %@\n", framePath.c_str());
      reader->closeFile();
      continue;
    }

    // The toolbox refuses a reference past the last index a description can
    // name, which ends the movie there.
    int16_t dataRefIndex = 0;
    err = AddMediaDataRef(theMedia, &dataRefIndex, dataRef, dataRefType);
    if (err != noErr) {
      DisposeHandle(dataRef);
      reader->closeFile();
      releaseDescription();
      return err;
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
    DPXEndianImageDescriptionExtension endian{m_endian};
    EndianSwapDpxE(&endian);
    SetImageDescriptionExtensionData(desc, kDPXEndianImageDescriptionExtension, 1, &endian, sizeof endian);

    err = AddMediaSampleReference(theMedia, dataOffset, sampleSize, m_frameDuration,
                                  HandleAs<SampleDescription>(AsHandle(desc)), 1, 0, nullptr);
    DisposeHandle(dataRef);
    reader->closeFile();
    if (err != noErr) {
      releaseDescription();
      return err;
    }
    // The movie never reads a referenced frame's pixels; the checksum reads
    // them once.
    recordFrameChecksumFromFile(framePath, uint32_t(dataOffset), sampleSize);
  }
  releaseDescription();
  return noErr;
}
