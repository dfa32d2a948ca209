/*
 * Runs MD5 and 128-bit XXH3 behind one interface. A Digest owns a single library context, chosen
 * when it is built, and reset, update and finishHex branch on m_algorithm to reach it. Bytes go in
 * through update; finishHex turns the result into hex and starts the context again, so one object
 * serves many checksums in turn. digestHex and digestFileRange feed it from memory and from part
 * of a file.
 */
#include "platform/Digest.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <new>
#include <vector>

#include "platform/FileIO.h"

namespace fixity {

namespace {

// Two characters a byte, high four bits first: 0x3a becomes "3a".
void hexInto(const unsigned char* bytes, size_t count, std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  text.resize(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
}

}  // namespace

const char* digestAlgorithmName(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::md5 ? "md5" : "xxh128";
}

std::optional<DigestAlgorithm> digestAlgorithmNamed(std::string_view name) {
  if (name == "md5") return DigestAlgorithm::md5;
  if (name == "xxh128") return DigestAlgorithm::xxh128;
  return std::nullopt;
}

// Both hashes are 128 bits: 16 bytes at two characters each.
size_t digestHexLength(DigestAlgorithm /*algorithm*/) { return 32; }

struct Digest::State {
  EVP_MD_CTX* md5 = nullptr;
  XXH3_state_t* xxh = nullptr;
  // Also runs when the Digest constructor throws, as m_state is built by then; a pointer not set
  // is still null and is skipped.
  ~State() {
    if (md5 != nullptr) EVP_MD_CTX_free(md5);
    if (xxh != nullptr) XXH3_freeState(xxh);
  }
};

Digest::Digest(DigestAlgorithm algorithm) : m_algorithm(algorithm), m_state(std::make_unique<State>()) {
  if (m_algorithm == DigestAlgorithm::md5) {
    m_state->md5 = EVP_MD_CTX_new();
    if (m_state->md5 == nullptr) throw std::bad_alloc();
  } else {
    m_state->xxh = XXH3_createState();
    if (m_state->xxh == nullptr) throw std::bad_alloc();
  }
  reset();
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::reset() {
  // Neither call fails for these algorithms with a context that exists.
  if (m_algorithm == DigestAlgorithm::md5) {
    EVP_DigestInit_ex(m_state->md5, EVP_md5(), nullptr);
  } else {
    XXH3_128bits_reset(m_state->xxh);
  }
}

void Digest::update(const void* data, size_t size) {
  if (size == 0) return;
  if (m_algorithm == DigestAlgorithm::md5) {
    EVP_DigestUpdate(m_state->md5, data, size);
  } else {
    XXH3_128bits_update(m_state->xxh, data, size);
  }
}

std::string Digest::finishHex() {
  std::string text;
  finishHex(text);
  return text;
}

void Digest::finishHex(std::string& text) {
  if (m_algorithm == DigestAlgorithm::md5) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->md5, out, &length);
    hexInto(out, length, text);
  } else {
    // The canonical form is the one xxhsum prints: high half first, each
    // half most significant byte first.
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(m_state->xxh));
    hexInto(canonical.digest, sizeof canonical.digest, text);
  }
  // A finalised MD5 context takes no more data, and the XXH3 one would go on from the old bytes,
  // so both start afresh.
  reset();
}

std::string digestHex(DigestAlgorithm algorithm, const void* data, size_t size) {
  Digest digest(algorithm);
  digest.update(data, size);
  return digest.finishHex();
}

// A failed read leaves the pieces before it in the digest, so the caller must reset it before the
// next use. For 2.5 MiB the loop reads 1, 1 and 0.5 MiB; a length of 0 reads nothing and answers
// noErr.
OSErr digestFileRange(Digest& digest, int fd, uint64_t offset, uint64_t length) {
  // 1 MiB: the piece read is still in the cache when the hash reads it, and
  // the calls per frame stay few (about a dozen for a 2K frame).
  constexpr size_t kPiece = size_t{1} << 20;
  std::vector<unsigned char> piece(static_cast<size_t>(std::min<uint64_t>(length, kPiece)));
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, kPiece));
    const OSErr err = fileio::readAll(fd, offset, piece.data(), n);
    if (err != noErr) return err;
    digest.update(piece.data(), n);
    offset += n;
    length -= n;
  }
  return noErr;
}

}  // namespace fixity
