/*
 * Does the work common to the frame formats: it takes in a file, keeps its header, decides whether
 * the frame is usable, and delivers the pixels to a movie buffer, a copy range or a preview. The
 * format record supplies the field offsets, messages and layout function. openFile or adoptFile
 * has to come first, then extractHeader, then checkLayout, because each step uses members set by
 * the one before. Pixel reads need the file open, while the header answers work from memory.
 */
#include "readers/FrameFileReader.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <new>

#include "platform/ByteOrder.h"
#include "platform/Log.h"
#include "platform/Memory.h"

namespace {

// For "%d" in the messages: a float dimension as a whole number, without
// overflowing int for a hostile header.
int wholeNumber(float v) {
  // Written as a negated comparison so that NaN also gives 0, along with zero and negative values.
  if (!(v > 0.0f)) return 0;
  // INT_MAX as a float rounds up to 2147483648, so equality must be caught here too; each float
  // below it fits an int.
  if (v >= static_cast<float>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

// The messages print with "%d": a file of 3000000000 bytes is reported as 2147483647.
int clampedInt(uint64_t v) { return v > uint64_t{INT_MAX} ? INT_MAX : static_cast<int>(v); }

// Locks a handle for as long as the bytes of its block are in use.
class HandleLock {
 public:
  explicit HandleLock(Handle h) : m_handle(h) { HLock(m_handle); }
  ~HandleLock() { HUnlock(m_handle); }
  // A copy would unlock the block when it ended, while the first lock still counted on it.
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;

 private:
  Handle m_handle;
};

}  // namespace

FrameFileReader::FrameFileReader(const Format& format, bool isBigEndian, size_t layoutFieldsEnd)
    : m_format(format), m_layoutFieldsEnd(layoutFieldsEnd), m_isBigEndian(isBigEndian) {}

FrameFileReader::~FrameFileReader() = default;

uint32_t FrameFileReader::swapIntToHost(uint32_t word) const {
  const bool hostIsBigEndian = std::endian::native == std::endian::big;
  // On a little-endian host a big-endian width stored as 00 00 08 00 loads as 0x00080000, and the
  // swap makes it 0x00000800, which is 2048.
  return m_isBigEndian == hostIsBigEndian ? word : bytes::swap32(word);
}

uint32_t FrameFileReader::headerWord(size_t offset) const {
  // A field outside the header reads as 0, which can't be told from a stored 0, so callers that
  // care check for the header first.
  if (!m_headerData || offset + 4 > m_headerData->size()) return 0;
  uint32_t stored;
  // Copying the bytes avoids reading a word through a pointer that may not be aligned for it.
  std::memcpy(&stored, m_headerData->data() + offset, sizeof stored);
  return swapIntToHost(stored);
}

uint16_t FrameFileReader::headerHalfWord(size_t offset) const {
  if (!m_headerData || offset + 2 > m_headerData->size()) return 0;
  const uint8_t* p = m_headerData->data() + offset;
  // Put together byte by byte, so the host's own order plays no part: 00 0A in a big-endian file
  // and 0A 00 in a little-endian one both give 10.
  return m_isBigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint8_t FrameFileReader::headerByte(size_t offset) const {
  if (!m_headerData || offset >= m_headerData->size()) return 0;
  return (*m_headerData)[offset];
}

// Pixels that start before the end of the layout fields overwrite them, so the fields count only
// when the data offset lies at or past that end: 808 for DPX, 280 for Cineon. An offset above
// 0x7FFFFFFF is negative here and fails as well.
bool FrameFileReader::layoutFieldsPresent() const {
  return hasFullHeader() && m_dataOffset >= 0 && static_cast<size_t>(m_dataOffset) >= m_layoutFieldsEnd;
}

bool FrameFileReader::openFile(const std::string& path) {
  if (!fs_services::fileExistsAtPath(path)) {
    SysLog("Error: file %s doesn't exist!?\n", path.c_str());
    // The reason is kept besides being logged, because refusal() returns it ahead of its other
    // tests.
    m_openRefusal = "no such file";
    return false;
  }
  m_fileHandle = fs_services::ReadHandle::openForReading(path);
  if (!m_fileHandle) {
    SysLog(m_format.openErrorMessage, path.c_str());
    m_openRefusal = "can't be opened for reading";
    return false;
  }
  m_fileSize = m_fileHandle->size();
  m_stamp = m_fileHandle->stamp();
  return sizeAllowsHeader(path);
}

bool FrameFileReader::adoptFile(const std::string& path, OpenedFrame&& opened) {
  // Size and stamp are asked of the handle before it is moved from.
  m_fileSize = opened.handle.size();
  m_stamp = opened.handle.stamp();
  m_fileHandle = std::move(opened.handle);
  m_prefetched = std::move(opened.head);
  return sizeAllowsHeader(path);
}

bool FrameFileReader::sizeAllowsHeader(const std::string& path) {
  // A file must hold more than its header: one of exactly the header's
  // length has no pixels at all.
  if (m_fileSize <= kHeaderLength) {
    // The log gets the general open message; the actual byte count goes into the refusal text.
    SysLog(m_format.openErrorMessage, path.c_str());
    m_openRefusal = "only " + std::to_string(m_fileSize) + " bytes; a frame file must be larger than " +
                    std::to_string(kHeaderLength) + " bytes to be read";
    return false;
  }
  return true;
}

void FrameFileReader::checkLayout(const std::string& path) {
  // When the layout fields can't be trusted, the flavour keeps the value it had and no other
  // layout is recorded, so the frame isn't refused on that account.
  if (!layoutFieldsPresent() || m_format.layout == nullptr) return;
  DpxLayoutAnswer answer = m_format.layout(*this);
  if (answer.flavour) m_flavour = *answer.flavour;
  if (!answer.otherLayout.empty()) m_otherLayout = std::move(answer.otherLayout);
  if (m_otherLayout) {
    SysLog("Error: %s holds %s, which no uncompressed movie codec holds; it can't be wrapped\n", path.c_str(),
           m_otherLayout->c_str());
  }
}

void FrameFileReader::extractHeader(size_t length) {
  // A file can pass sizeAllowsHeader and still stop here: 2060 bytes exceed 2048 but fall short of
  // a 2080-byte header. The header data then stay unset.
  if (m_fileSize < length) {
    SysLog(m_format.headerSizeMessage, clampedInt(length), clampedInt(m_fileSize));
    return;
  }
  if (!m_fileHandle) return;
  // Bytes read ahead are used only when they cover the whole length. The seek leaves the file
  // position where reading the header would have left it; if it fails, the header is read from the
  // file instead.
  if (m_prefetched.size() >= length && m_fileHandle->seekToFileOffset(length)) {
    m_prefetched.resize(length);
    m_headerData = std::make_unique<std::vector<uint8_t>>(std::move(m_prefetched));
    // A moved-from vector has no specified content, so it is set to empty explicitly.
    m_prefetched = {};
  } else {
    m_headerData = std::make_unique<std::vector<uint8_t>>(m_fileHandle->readDataOfLength(length));
  }
  // The end of the furthest of the three fields: 776 + 4 = 780 for DPX, 204 + 4 = 208 for Cineon.
  // A shorter read leaves size and offset at their earlier values.
  const size_t needed =
      std::max({m_format.dataOffsetField, m_format.widthField, m_format.heightField}) + 4;
  if (m_headerData->size() >= needed) {
    m_frameWidth = static_cast<float>(headerWord(m_format.widthField));
    m_frameHeight = static_cast<float>(headerWord(m_format.heightField));
    // The header's number is unsigned, so offsets from 0x80000000 up turn negative here; later
    // checks reject negatives or cast back to print them.
    m_dataOffset = static_cast<int32_t>(headerWord(m_format.dataOffsetField));
  }
  // This only warns; fileOK is what turns such a frame down.
  if (m_frameWidth > kMaxFrameDimension || m_frameHeight > kMaxFrameDimension) {
    SysLog("WARNING: excessive frame size! %dx%d\n", wholeNumber(m_frameWidth), wholeNumber(m_frameHeight));
  }
}

bool FrameFileReader::checkMagicNumber() const {
  if (!m_headerData || m_headerData->size() < kHeaderLength) return false;
  // The word is read in the byte order given to the constructor, so a file opened with the wrong
  // order fails this comparison even when its magic number is intact.
  const uint32_t magic = headerWord(0);
  if (magic == m_format.magicNumber) {
    // An empty frame is logged but still passes, since only the magic number decides the result.
    if (m_frameWidth < 1.0f || m_frameHeight < 1.0f) {
      SysLog("WARNING: empty frame size! %dx%d\n", wholeNumber(m_frameWidth), wholeNumber(m_frameHeight));
    }
    return true;
  }
  char c[4];
  MagicNumberCharacters(m_headerData->data(), c);
  SysLog("WARNING: file magic number = '%c%c%c%c' (0x%08x)!\n", c[0], c[1], c[2], c[3], magic);
  return false;
}

bool FrameFileReader::fileOK() const {
  if (!hasFullHeader()) return false;
  if (headerWord(0) != m_format.magicNumber) return false;
  if (m_frameWidth > kMaxFrameDimension || m_frameHeight > kMaxFrameDimension) return false;
  // A frame without pixels can't be carried into a movie.
  if (m_frameWidth < 1.0f || m_frameHeight < 1.0f) return false;
  // Another layout wrapped as 10-bit RGB would make a movie of noise.
  if (m_otherLayout) return false;
  // No byte count means the flavour can't give one for this size, and that refuses the frame too.
  const std::optional<uint64_t> bytes = frameByteCount();
  return bytes && m_fileSize >= *bytes;
}

// The tests follow the order of fileOK, so the first cause found is the one named; an empty string
// means the frame is usable.
std::string FrameFileReader::refusal() const {
  if (!m_openRefusal.empty()) return m_openRefusal;
  if (!hasFullHeader()) return "the header could not be read";
  if (headerWord(0) != m_format.magicNumber) return "its magic number is not in the expected byte order";
  if (m_frameWidth > kMaxFrameDimension || m_frameHeight > kMaxFrameDimension || m_frameWidth < 1.0f ||
      m_frameHeight < 1.0f) {
    return "its frame size " + std::to_string(wholeNumber(m_frameWidth)) + "x" +
           std::to_string(wholeNumber(m_frameHeight)) + " is not 1 to 4096 pixels each way";
  }
  if (m_otherLayout) return *m_otherLayout + ", which no uncompressed movie codec holds";
  // The other causes have been ruled out by now, so a false answer can only come from the byte
  // count.
  if (!fileOK()) return "the file is smaller than its frame's pixel data";
  return {};
}

std::optional<std::string> FrameFileReader::filename() const {
  if (!hasFullHeader()) return std::nullopt;
  const char* field = reinterpret_cast<const char*>(m_headerData->data() + m_format.filenameField);
  // The field ends at its first NUL or at its full width, never beyond.
  const void* nul = std::memchr(field, '\0', m_format.filenameLength);
  // A name that fills the field has no NUL and takes the full width; "a.dpx" followed by a NUL
  // gives 5 characters.
  const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : m_format.filenameLength;
  return std::string(field, length);
}

std::optional<uint64_t> FrameFileReader::frameByteCount() const {
  return FlavourFileBytes(m_flavour, static_cast<uint64_t>(m_frameWidth), static_cast<uint64_t>(m_frameHeight));
}

std::optional<uint64_t> FrameFileReader::sampleByteCount() const {
  return FlavourSampleBytes(m_flavour, static_cast<uint64_t>(m_frameWidth), static_cast<uint64_t>(m_frameHeight));
}

// Moves the shared file position and succeeds only when the whole count arrives. Because the
// result must be above 0, a request for 0 bytes fails.
bool FrameFileReader::readPixelData(uint8_t* data, uint64_t byteCount) {
  const bool positioned = m_fileHandle && m_fileHandle->seekToFileOffset(static_cast<uint64_t>(m_dataOffset));
  const int64_t got = positioned ? m_fileHandle->readInto(data, static_cast<size_t>(byteCount)) : -1;
  return got > 0 && static_cast<uint64_t>(got) >= byteCount;
}

// The silent form of the range check, used for previews; pixelDataReadable logs its refusal.
bool FrameFileReader::pixelDataInFile(uint64_t byteCount) const {
  return PixelDataLiesInFile(m_dataOffset, byteCount, m_fileSize);
}

// The block must hold the sample as the movie stores it, which may differ in size from the pixel
// bytes in the file, so both counts are worked out.
OSErr FrameFileReader::readFrameToBuffer(Handle frameBuffer) {
  const std::optional<uint64_t> byteCount = frameByteCount();
  const std::optional<uint64_t> sampleBytes = sampleByteCount();
  // A missing handle or empty block becomes -1, which the next test rejects together with a
  // negative size.
  const Size blockSize = (frameBuffer && *frameBuffer) ? GetHandleSize(frameBuffer) : -1;
  if (blockSize < 0 || !byteCount || !sampleBytes || *sampleBytes > static_cast<uint64_t>(blockSize)) {
    SysLog("Error in readFrameToBuffer: - frameBuffer missing or too small\n");
    return -1;
  }
  if (!pixelDataReadable(*byteCount)) return -1;
  // The lock comes before the handle is dereferenced, because the pointer is good only while the
  // block stays in place. Its destructor unlocks on each return below.
  HandleLock lock(frameBuffer);
  auto* block = reinterpret_cast<uint8_t*>(*frameBuffer);
  // Bytes the codec takes as they are: one seek and one read straight into
  // the caller's block (10-bit words stay in the file's byte order, which
  // the movie's sample description records). Others pass through memory of
  // their own to be rearranged into the block.
  bool read = false;
  if (FlavourIsDirect(m_flavour)) {
    read = readPixelData(block, *byteCount);
  } else {
    std::vector<uint8_t> pixels;
    // The range check above has already bounded this count by the file's size, but a large file
    // can still ask for more memory than there is.
    try {
      pixels.resize(static_cast<size_t>(*byteCount));
    } catch (const std::bad_alloc&) {
      SysLog("Error in readFrameToBuffer: - out of memory\n");
      return -1;
    }
    read = readPixelData(pixels.data(), *byteCount);
    // Conversion waits for a complete read, so on this path a failed read leaves the caller's
    // block untouched.
    if (read) {
      ConvertFlavourPixels(m_flavour, pixels.data(), block, static_cast<uint64_t>(m_frameWidth),
                           static_cast<uint64_t>(m_frameHeight));
    }
  }
  if (!read) {
    SysLog("Error trying to read pixel data in readFrameToBuffer:\n");
    return -1;
  }
  return noErr;
}

bool FrameFileReader::pixelDataReadable(uint64_t byteCount) const {
  // A frame that can't be read whole is a failure: leaving the buffer as it
  // was would repeat the previous frame, or put black, into the movie.
  if (!hasFullHeader()) {
    SysLog("Error in readFrameToBuffer: - no frame header was read\n");
    return false;
  }
  return PixelDataReadableInFile(m_dataOffset, byteCount, m_fileSize);
}

// Works from plain numbers, so the check needs no reader object.
bool PixelDataReadableInFile(int32_t dataOffset, uint64_t byteCount, uint64_t fileSize) {
  if (PixelDataLiesInFile(dataOffset, byteCount, fileSize)) return true;
  // The header's field is unsigned: 0xFFFFFFF0 is 4294967280, not -16.
  SysLog("Error in readFrameToBuffer: - pixel data (%llu bytes at offset %llu) would end beyond the file (%llu bytes)\n",
         static_cast<unsigned long long>(byteCount), static_cast<unsigned long long>(static_cast<uint32_t>(dataOffset)),
         static_cast<unsigned long long>(fileSize));
  return false;
}

// Describes where the pixels lie without reading them. The range covers the bytes as stored in the
// file, with no conversion applied, and it must be asked for before closeFile.
std::optional<PixelDataRange> FrameFileReader::pixelDataRange() const {
  const std::optional<uint64_t> byteCount = frameByteCount();
  if (!byteCount || !pixelDataReadable(*byteCount)) return std::nullopt;
  if (!m_fileHandle || !m_fileHandle->isOpen()) {
    SysLog("Error trying to read pixel data in readFrameToBuffer:\n");
    return std::nullopt;
  }
  PixelDataRange range;
  range.source = fileio::CopySource{m_fileHandle->fd(), m_fileHandle->device()};
  range.offset = static_cast<uint64_t>(m_dataOffset);
  range.length = *byteCount;
  return range;
}

const PreviewImage* FrameFileReader::imageWithFrameBuffer(Handle frameBuffer) {
  // Once an image exists it is returned for each later call, whatever buffer is passed.
  if (m_image) return m_image.get();
  if (frameBuffer == nullptr || *frameBuffer == nullptr || !hasFullHeader()) return nullptr;
  const std::optional<uint64_t> byteCount = frameByteCount();
  if (!byteCount || !pixelDataInFile(*byteCount)) return nullptr;
  const uint64_t width = static_cast<uint64_t>(m_frameWidth);
  const uint64_t height = static_cast<uint64_t>(m_frameHeight);
  // Besides fitting the image's 32-bit sizes, this limit keeps width * height * 4 below within 64
  // bits.
  if (width > INT32_MAX || height > INT32_MAX) return nullptr;

  // The preview needs four bytes per pixel whatever the flavour: 2048 x 1080 takes 8847360 bytes.
  if (static_cast<uint64_t>(GetHandleSize(frameBuffer)) < width * height * 4) return nullptr;

  HandleLock lock(frameBuffer);
  auto* pixels = reinterpret_cast<uint8_t*>(*frameBuffer);
  std::unique_ptr<PreviewImage> image =
      PreviewImage::create(pixels, static_cast<int32_t>(width), static_cast<int32_t>(height));
  if (!image || !m_fileHandle || !m_fileHandle->isOpen()) return nullptr;

  if (m_flavour != PixelFlavour::rgb10Filled) {
    // The sample as the movie holds it, then each pixel's upper eight bits.
    const std::optional<uint64_t> sampleBytes = sampleByteCount();
    std::vector<uint8_t> file;
    std::vector<uint8_t> sample;
    try {
      file.resize(static_cast<size_t>(*byteCount));
      // Direct flavours need no second copy; their sample vector stays empty, and that emptiness
      // later selects the file bytes as the source.
      if (!FlavourIsDirect(m_flavour)) sample.resize(static_cast<size_t>(sampleBytes.value_or(0)));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    if (!sampleBytes || !readPixelData(file.data(), *byteCount)) {
      SysLog("Error reading pixel data in imageWithFrameBuffer:\n");
      return nullptr;
    }
    if (!sample.empty()) ConvertFlavourPixels(m_flavour, file.data(), sample.data(), width, height);
    RenderFlavourPreview(m_flavour, sample.empty() ? file.data() : sample.data(), pixels, width, height);
    // The image is stored only after it has been filled, so a failed attempt is not remembered and
    // a later call can try again.
    m_image = std::move(image);
    return m_image.get();
  }

  // This flavour takes four bytes per pixel in the file as in the preview, so the data can be read
  // straight into the caller's block.
  const bool positioned = m_fileHandle->seekToFileOffset(static_cast<uint64_t>(m_dataOffset));
  const int64_t got = positioned ? m_fileHandle->readInto(pixels, static_cast<size_t>(*byteCount)) : -1;
  if (got <= 0 || static_cast<uint64_t>(got) < *byteCount) {
    SysLog("Error reading pixel data in imageWithFrameBuffer:\n");
    return nullptr;
  }
  // In place: each 32-bit word becomes the four bytes R, G, B, A at the same
  // position, keeping the upper eight bits of each 10-bit component.
  const uint64_t count = *byteCount / 4;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* p = pixels + i * 4;
    uint32_t stored;
    // The word is copied out first because the writes below replace its own bytes.
    std::memcpy(&stored, p, sizeof stored);
    const uint32_t word = swapIntToHost(stored);
    // The components start at bits 22, 12 and 2, and dropping two low bits of each gives shifts of
    // 24, 14 and 4. Red 1023, green 512 and blue 0 make 0xFFE00000, which becomes 255, 128 and 0.
    p[0] = static_cast<uint8_t>(word >> 24);
    p[1] = static_cast<uint8_t>(word >> 14);
    p[2] = static_cast<uint8_t>(word >> 4);
    p[3] = 255;
  }
  m_image = std::move(image);
  return m_image.get();
}

// The header data, size and flavour stay available afterwards; ReadFrameHeaderFacts relies on that
// by closing first and asking later.
void FrameFileReader::closeFile() {
  if (m_fileHandle) m_fileHandle->closeFile();
}
