// Checksums of byte streams for fixity records: MD5 (through OpenSSL's EVP
// interface) and XXH3's 128-bit hash (libxxhash), fed piece by piece as the
// bytes go by, answered as the lowercase hex text that md5sum and xxhsum -H2
// print for the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace fixity {

enum class DigestAlgorithm { md5, xxh128 };

// "md5", "xxh128": the name used on the command line, in manifests and as
// the manifest's file name extension.
const char* digestAlgorithmName(DigestAlgorithm algorithm);
std::optional<DigestAlgorithm> digestAlgorithmNamed(std::string_view name);
// Characters of the hex text (32 for both).
size_t digestHexLength(DigestAlgorithm algorithm);

// One running checksum; reset() starts it again for the next frame.
class Digest {
 public:
  explicit Digest(DigestAlgorithm algorithm);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  DigestAlgorithm algorithm() const { return m_algorithm; }
  void reset();
  void update(const void* data, size_t size);
  // The checksum of the bytes given since the last reset, as hex; the
  // digest is reset afterwards.
  std::string finishHex();
  // The same into text, whose room is kept: no allocation a frame when one
  // string serves millions of them.
  void finishHex(std::string& text);

 private:
  struct State;
  DigestAlgorithm m_algorithm;
  std::unique_ptr<State> m_state;
};

// The checksum of the bytes given at once.
std::string digestHex(DigestAlgorithm algorithm, const void* data, size_t size);

// Feeds length bytes of the open file from offset into the digest, read in
// pieces small enough to stay in the processor's cache between the read and
// the hash. noErr; eofErr when the file ends first; else the read's status.
OSErr digestFileRange(Digest& digest, int fd, uint64_t offset, uint64_t length);

}  // namespace fixity
