/*
 * Turns a frame count record into a user data item and back, and judges the file at a path by it.
 * Writing and reading share one item walker and the same two text pieces, so what one side writes
 * the other can parse. The movie functions apply the byte functions to the movie's own user data,
 * and the look at a path opens the movie, reads its record through them and disposes of it again.
 */
#include "toolbox/SequenceCompleteness.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string>

#include "platform/ByteOrder.h"
#include "platform/Log.h"
#include "toolbox/MovieModel.h"

namespace {

constexpr const char* kTextLead = "frames ";
constexpr const char* kTextMiddle = " of ";

std::string recordText(const SequenceCompleteness& record) {
  return kTextLead + std::to_string(record.framesInMovie) + kTextMiddle + std::to_string(record.sequenceFrames);
}

// "frames HELD of SEQUENCE", nothing else.
std::optional<SequenceCompleteness> parseText(std::string_view text) {
  const std::string_view lead = kTextLead;
  const std::string_view middle = kTextMiddle;
  if (text.substr(0, lead.size()) != lead) return std::nullopt;
  text.remove_prefix(lead.size());
  SequenceCompleteness record;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), record.framesInMovie);
  if (ec != std::errc{} || p == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(p - text.data()));
  if (text.substr(0, middle.size()) != middle) return std::nullopt;
  text.remove_prefix(middle.size());
  auto [q, ec2] = std::from_chars(text.data(), text.data() + text.size(), record.sequenceFrames);
  // The second number must end the text: "frames 124 of 400" is read, "frames 124 of 400x" is not.
  if (ec2 != std::errc{} || q != text.data() + text.size() || q == text.data()) return std::nullopt;
  // from_chars accepts a minus sign, so negative counts are refused here, as is a movie holding
  // more frames than its sequence.
  if (record.framesInMovie < 0 || record.sequenceFrames < 0 || record.framesInMovie > record.sequenceFrames) {
    return std::nullopt;
  }
  return record;
}

// Calls visit(offset, size, type) for each item, in order, until the bytes
// end, a size of 0 (the list's optional terminator) or a damaged size.
template <typename Visit>
void forEachItem(const std::vector<uint8_t>& userData, Visit visit) {
  size_t at = 0;
  while (userData.size() - at >= 8) {
    const uint32_t size = bytes::loadBE32(userData.data() + at);
    // A size counts its own 8 header bytes, so a smaller one is damaged or the terminator; going
    // on with 0 would never advance. The upper bound keeps at within the data, so the unsigned
    // subtraction in the loop can't wrap.
    if (size < 8 || size > userData.size() - at) return;
    visit(at, static_cast<size_t>(size), bytes::loadBE32(userData.data() + at + 4));
    at += size;
  }
}

}  // namespace

std::vector<uint8_t> WithSequenceCompleteness(const std::vector<uint8_t>& userData, const SequenceCompleteness& record) {
  std::vector<uint8_t> out;
  out.reserve(userData.size() + 48);
  size_t end = 0;
  forEachItem(userData, [&](size_t at, size_t size, OSType type) {
    if (type != kSequenceCompletenessType) out.insert(out.end(), userData.begin() + static_cast<ptrdiff_t>(at),
                                                      userData.begin() + static_cast<ptrdiff_t>(at + size));
    // Moves past a dropped record too, or its old bytes would come back with the rest.
    end = at + size;
  });
  // Whatever follows the last item (a terminator, bytes of no item) stays
  // after it, and the record goes before it.
  const std::vector<uint8_t> rest(userData.begin() + static_cast<ptrdiff_t>(end), userData.end());
  const std::string text = recordText(record);
  const auto put32 = [&out](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  };
  const auto put16 = [&out](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  };
  // Item header, text header, then text: "frames 124 of 400" has 17 characters, which gives a size
  // of 29.
  put32(static_cast<uint32_t>(8 + 4 + text.size()));
  put32(kSequenceCompletenessType);
  put16(static_cast<uint16_t>(text.size()));
  put16(0);
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::optional<SequenceCompleteness> FindSequenceCompleteness(const std::vector<uint8_t>& userData) {
  std::optional<SequenceCompleteness> found;
  forEachItem(userData, [&](size_t at, size_t size, OSType type) {
    // The first record that parses wins; an unreadable one doesn't hide a later one. Below 12
    // bytes there is no room for the text header.
    if (found || type != kSequenceCompletenessType || size < 12) return;
    const uint8_t* body = userData.data() + at + 8;
    const size_t length = static_cast<size_t>(body[0]) << 8 | body[1];
    // The text must fit inside its item: one of 29 bytes holds at most 17.
    if (length > size - 12) return;
    found = parseText(std::string_view(reinterpret_cast<const char*>(body + 4), length));
  });
  return found;
}

void SetMovieSequenceCompleteness(Movie movie, const SequenceCompleteness& record) {
  if (movie == nullptr) return;
  movie->userData = WithSequenceCompleteness(movie->userData, record);
}

std::optional<SequenceCompleteness> GetMovieSequenceCompleteness(Movie movie) {
  if (movie == nullptr) return std::nullopt;
  return FindSequenceCompleteness(movie->userData);
}

FileAtMoviePath LookAtFileAtMoviePath(const std::string& path) {
  struct stat st {};
  // Only ENOENT counts as nothing there; a path that can't be looked at for another reason is
  // reported as other. lstat doesn't follow a link, so a link to an incomplete movie is other as
  // well.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? FileAtMoviePath::nothing : FileAtMoviePath::other;
  if (!S_ISREG(st.st_mode)) return FileAtMoviePath::other;
  // What is there is only looked at: a file that is no movie is no news.
  const ThreadLogRoute quiet(std::make_shared<const LogRoute>([](const std::string&) {}));
  Movie movie = nullptr;
  if (NewMovieFromPath(path, &movie) != noErr || movie == nullptr) return FileAtMoviePath::other;
  const std::optional<SequenceCompleteness> record = GetMovieSequenceCompleteness(movie);
  DisposeMovie(movie);
  // A movie without a readable record is other. A record of "frames 0 of 0" parses but is not
  // complete, so it gives incompleteMovie.
  return record && !record->complete() ? FileAtMoviePath::incompleteMovie : FileAtMoviePath::other;
}
