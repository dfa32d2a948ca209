/*
 * Turns one DPX or Cineon frame file into a PNG and reports the outcome as a Status. The output
 * path is checked before the frame is opened; then a reader is identified for the frame, given a
 * cleared buffer for the pixels, and its image goes to the PNG writer. A failed step returns its
 * own error code and message.
 */
#include "seq2mov/Preview.h"

#include "platform/FileSystem.h"
#include "platform/Image.h"
#include "platform/Memory.h"
#include "platform/OutputFile.h"
#include "translator/FrameIdentification.h"

namespace seq2mov {

Status writePreview(const std::string& frameFile, const std::string& pngPath) {
  // The PNG takes the place of whatever is at the output path: never the
  // frame it is made from.
  if (fs_services::sameFile(frameFile, pngPath)) {
    return {static_cast<int>(Errc::badArgument), pngPath + " is the frame file itself; nothing written"};
  }
  if (const std::string why = fs_services::unwritableTargetReason(pngPath); !why.empty()) {
    return {static_cast<int>(Errc::noWritePermission), why + "; nothing written"};
  }
  IdentifiedFrame identified = IdentifyFrameFile(fs_services::absolutePath(frameFile));
  FrameReaderPtr reader = std::move(identified.reader);
  if (!reader) {
    return {static_cast<int>(Errc::failed),
            frameFile + " is not a usable DPX or Cineon frame file (" + identified.refusal.reason + ")"};
  }
  const FrameSize size = reader->frameSize();
  // Four bytes a pixel: a 1920 x 1080 frame needs 8294400 bytes. A zero size skips the allocation
  // and ends in the unreadable-pixels error below.
  const Size bytes = static_cast<Size>(size.width) * static_cast<Size>(size.height) * 4;
  UniqueHandle buffer(bytes > 0 ? NewHandleClear(bytes) : nullptr);
  const PreviewImage* image = buffer ? reader->imageWithFrameBuffer(buffer.get()) : nullptr;
  std::string problem;
  const bool written = image != nullptr && WritePNG(*image, pngPath, &problem, frameFile);
  // Closed on success and failure alike, and after the PNG is written; from here image is tested
  // as a pointer but its pixels are not used.
  reader->closeFile();
  if (!image) return {static_cast<int>(Errc::ioError), frameFile + ": the frame's pixels could not be read"};
  if (!written) return {static_cast<int>(Errc::ioError), problem};
  return {};
}

}  // namespace seq2mov
