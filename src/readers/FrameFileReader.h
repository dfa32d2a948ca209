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
#include "readers/PixelFlavour.h"

// A frame file as identification opened it: the handle, and the file's first
// bytes as it read them to tell the format, which the reader takes as the
// start of its header instead of opening and reading the file again.
struct OpenedFrame {
  fs_services::ReadHandle handle;
  std::vector<uint8_t> head;
};

class FrameFileReader : public FrameReader {
 public:
  // Frames wider or higher than this are refused.
  static constexpr float kMaxFrameDimension = 4096.0f;
  // Both formats keep at least this much header, and a file must be larger.
  static constexpr size_t kHeaderLength = 2048;

  // What tells one frame file format from the other.
  struct Format {
    uint32_t magicNumber;
    const char* openErrorMessage;    // "%s" is the path
    const char* headerSizeMessage;   // "%d" header length, "%d" file size
    size_t dataOffsetField;
    size_t widthField;
    size_t heightField;
    size_t filenameField;
    size_t filenameLength;
    // What the header declares its pixels to be: a flavour a codec holds,
    // or what it holds when none does ("10-bit RGBA"). Fields left undefined
    // count as 10-bit RGB in filled 32-bit words.
    DpxLayoutAnswer (*layout)(const FrameFileReader& reader);
  };

  // Pixel data must begin at or after this offset for the header's layout
  // fields (which end there) to be read: before it they are pixels.
  size_t layoutFieldsEnd() const { return m_layoutFieldsEnd; }

  ~FrameFileReader() override;
  FrameFileReader(const FrameFileReader&) = delete;
  FrameFileReader& operator=(const FrameFileReader&) = delete;

  bool fileOK() const override;
  FrameSize frameSize() const override { return {m_frameWidth, m_frameHeight}; }
  int32_t dataOffset() const override { return m_dataOffset; }
  OSErr readFrameToBuffer(Handle frameBuffer) override;
  std::optional<PixelDataRange> pixelDataRange() const override;
  std::optional<fileio::FileStamp> fileStamp() const override { return m_stamp; }
  void closeFile() override;
  uint64_t filesize() const override { return m_fileSize; }
  std::optional<std::string> filename() const override;
  const PreviewImage* imageWithFrameBuffer(Handle frameBuffer) override;
  uint32_t swapIntToHost(uint32_t word) const override;
  std::string refusal() const override;
  PixelFlavour flavour() const override { return m_flavour; }
  std::optional<uint64_t> sampleByteCount() const override;

  // A header field at offset, converted; 0 beyond the bytes read.
  uint32_t headerWord(size_t offset) const;
  uint16_t headerHalfWord(size_t offset) const;
  uint8_t headerByte(size_t offset) const;
  bool isBigEndian() const { return m_isBigEndian; }
  // Whether the header's layout fields lie before the pixel data.
  bool layoutFieldsPresent() const;
  // Whether the whole header was read.
  bool hasFullHeader() const { return m_headerData && m_headerData->size() >= kHeaderLength; }
  // What the header declares its pixels to be when no codec holds them
  // ("10-bit RGBA"); none when one does.
  const std::optional<std::string>& otherLayout() const { return m_otherLayout; }

 protected:
  FrameFileReader(const Format& format, bool isBigEndian, size_t layoutFieldsEnd);

  // The whole of opening; readHeader is the format's own header extraction,
  // called once the file is known to be open and larger than a header.
  template <typename ReadHeader>
  void openWithPath(const std::string& path, ReadHeader readHeader) {
    if (openFile(path)) {
      readHeader();
      if (checkMagicNumber()) checkLayout(path);
    }
  }
  // The same with the file already open and its first bytes read.
  template <typename ReadHeader>
  void openWithFile(const std::string& path, OpenedFrame&& opened, ReadHeader readHeader) {
    if (adoptFile(path, std::move(opened))) {
      readHeader();
      if (checkMagicNumber()) checkLayout(path);
    }
  }

  // Reads length bytes from the current position (the start) as the header
  // and takes the frame size and data offset from it.
  void extractHeader(size_t length);

 private:
  // Existence, size and opening; true when a header should be read.
  bool openFile(const std::string& path);
  // The size check of openFile for a file opened by the caller.
  bool adoptFile(const std::string& path, OpenedFrame&& opened);
  // Checks the size the open found; true when a header should be read.
  bool sizeAllowsHeader(const std::string& path);
  // True when the magic number is right.
  bool checkMagicNumber() const;
  // Refuses (and logs) a frame whose header declares another pixel layout.
  void checkLayout(const std::string& path);
  // The bytes of the frame's pixel data in the file, as its flavour lays
  // them out; no value when it can't be represented.
  std::optional<uint64_t> frameByteCount() const;
  // Reads the frame's pixel data as they lie in the file into data.
  bool readPixelData(uint8_t* data, uint64_t byteCount);
  // Whether the frame's pixel data lies wholly inside the file.
  bool pixelDataInFile(uint64_t byteCount) const;
  // The checks before the pixel data are read: header, size, place in the
  // file. false (logged) when the frame can't be read whole.
  bool pixelDataReadable(uint64_t byteCount) const;

  const Format& m_format;
  const size_t m_layoutFieldsEnd;
  // Why opening failed, or what other layout the header declares; empty
  // when neither.
  std::string m_openRefusal;
  std::optional<std::string> m_otherLayout;
  PixelFlavour m_flavour = PixelFlavour::rgb10Filled;

 protected:
  std::optional<fs_services::ReadHandle> m_fileHandle;
  // The file's first bytes, read before the reader was made; taken as the
  // header when they are enough.
  std::vector<uint8_t> m_prefetched;
  uint64_t m_fileSize = 0;
  std::optional<fileio::FileStamp> m_stamp;
  std::unique_ptr<std::vector<uint8_t>> m_headerData;
  float m_frameWidth = 0.0f;
  float m_frameHeight = 0.0f;
  int32_t m_dataOffset = 0;
  bool m_isBigEndian;
  std::unique_ptr<PreviewImage> m_image;
};
