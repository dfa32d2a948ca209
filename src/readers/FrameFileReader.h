// What the DPX and Cineon readers have in common: opening the file, keeping
// the header bytes as read, the validity test, the queries, reading a frame
// and making a preview. The two formats differ only in the description
// below (magic number, where the used fields lie, two message texts) and in
// how much header they read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Image.h"
#include "readers/FrameReader.h"

class FrameFileReader : public FrameReader {
 public:
  // Frames wider or higher than this are refused.
  static constexpr float kMaxFrameDimension = 4096.0f;
  // Both formats keep at least this much header, and a file must be larger.
  static constexpr size_t kHeaderLength = 2048;

  // What tells one frame file format from the other.
  struct Format {
    uint32_t magicNumber;
    const char* openErrorMessage;    // "%@" is the path
    const char* headerSizeMessage;   // "%d" header length, "%d" file size
    size_t dataOffsetField;
    size_t widthField;
    size_t heightField;
    size_t filenameField;
    size_t filenameLength;
  };

  ~FrameFileReader() override;
  FrameFileReader(const FrameFileReader&) = delete;
  FrameFileReader& operator=(const FrameFileReader&) = delete;

  bool fileOK() const override;
  NSSize frameSize() const override { return {m_frameWidth, m_frameHeight}; }
  int32_t dataOffset() const override { return m_dataOffset; }
  OSErr readFrameToBuffer(Handle frameBuffer) override;
  void closeFile() override;
  uint64_t filesize() const override { return m_fileSize; }
  std::optional<std::string> filename() const override;
  const PreviewImage* imageWithFrameBuffer(Handle frameBuffer) override;
  uint32_t swapIntToHost(uint32_t word) const override;

 protected:
  FrameFileReader(const Format& format, bool isBigEndian);

  // The whole of opening; readHeader is the format's own header extraction,
  // called once the file is known to be open and larger than a header.
  template <typename ReadHeader>
  void openWithPath(const std::string& path, ReadHeader readHeader) {
    if (openFile(path)) {
      readHeader();
      checkMagicNumber();
    }
  }

  // Reads length bytes from the current position (the start) as the header
  // and takes the frame size and data offset from it.
  void extractHeader(size_t length);
  bool hasFullHeader() const { return m_headerData && m_headerData->size() >= kHeaderLength; }
  // A numeric header field at offset, converted; 0 beyond the bytes read.
  uint32_t headerWord(size_t offset) const;

 private:
  // Existence, size and opening; true when a header should be read.
  bool openFile(const std::string& path);
  void checkMagicNumber() const;
  // width x height x 4, no value when it can't be represented.
  std::optional<uint64_t> frameByteCount() const;
  // Whether the frame's pixel data lies wholly inside the file.
  bool pixelDataInFile(uint64_t byteCount) const;

  const Format& m_format;

 protected:
  std::optional<fs_services::ReadHandle> m_fileHandle;
  uint64_t m_fileSize = 0;
  std::unique_ptr<std::vector<uint8_t>> m_headerData;
  float m_frameWidth = 0.0f;
  float m_frameHeight = 0.0f;
  int32_t m_dataOffset = 0;
  bool m_isBigEndian;
  std::unique_ptr<PreviewImage> m_image;
};
