// Alias records: the data of an 'alis' data reference naming a file. The
// record carries the file's path twice, in the colon-separated form that
// readers of other systems look for (tag 2, starting with the volume name)
// and as a POSIX path (tag 18), plus the relative levels (nlvlFrom, nlvlTo)
// between the folder of the movie that holds it and the file, which are set
// when the movie is written.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/ByteOrder.h"
#include "platform/FileSystem.h"
#include "toolbox/AliasRecord.h"
#include "toolbox/AtomReader.h"
#include "toolbox/MovieModel.h"

namespace {

// The record's fixed part; tagged items follow.
constexpr size_t kFixedSize = 150;
constexpr size_t kVolumeNameOffset = 10;
constexpr size_t kVolumeNameField = 28;
constexpr size_t kFileNameOffset = 50;
constexpr size_t kFileNameField = 64;
constexpr size_t kLevelFromOffset = 130;
constexpr size_t kLevelToOffset = 132;
static_assert(AliasLevels::kOffset == kLevelFromOffset && kLevelToOffset == kLevelFromOffset + 2);

constexpr int16_t kTagParentName = 0;
constexpr int16_t kTagHfsPath = 2;
constexpr int16_t kTagPosixPath = 18;
constexpr int16_t kTagMountPoint = 19;
constexpr int16_t kTagEnd = -1;

// Name given to the volume of the root file system in the colon form.
constexpr const char* kVolumeName = "root";

// The parts of a path, "." and ".." worked out, as views into it, into out
// (emptied first): a reference movie takes apart one path per frame, with
// no string of its own for each part.
void componentViews(std::string_view path, std::vector<std::string_view>& out) {
  out.clear();
  size_t pos = 0;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      if (!out.empty()) out.pop_back();
    } else {
      out.push_back(part);
    }
    pos = slash + 1;
  }
}

void putPascal(std::vector<uint8_t>& rec, size_t offset, size_t field, std::string_view s) {
  const size_t n = std::min(s.size(), field - 1);
  rec[offset] = static_cast<uint8_t>(n);
  std::memcpy(rec.data() + offset + 1, s.data(), n);
}

void putItem(std::vector<uint8_t>& rec, int16_t tag, std::string_view data) {
  const size_t n = std::min<size_t>(data.size(), 0xFFFF);
  uint8_t head[4];
  bytes::storeBE16(head, static_cast<uint16_t>(tag));
  bytes::storeBE16(head + 2, static_cast<uint16_t>(n));
  rec.insert(rec.end(), head, head + 4);
  rec.insert(rec.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(n));
  if (n % 2 != 0) rec.push_back(0);
}

// The items a path is read from, as views into the record.
struct Items {
  std::optional<std::string_view> hfsPath;
  std::optional<std::string_view> posixPath;
  std::optional<std::string_view> mountPoint;
};

std::optional<Items> readItems(const std::vector<uint8_t>& alias) {
  if (alias.size() < kFixedSize) return std::nullopt;
  Items items;
  // Tagged items, each a u16 tag, a u16 length and the bytes, padded to an
  // even length.
  atoms::AtomReader c(alias.data() + kFixedSize, alias.size() - kFixedSize, "alias record");
  while (c.remaining() >= 4) {
    const auto tag = c.s16();
    const uint16_t len = c.u16();
    if (tag == kTagEnd) break;
    if (len > c.remaining()) break;
    const std::string_view value(reinterpret_cast<const char*>(c.current()), len);
    c.skip(len);
    if (tag == kTagHfsPath) items.hfsPath = value;
    if (tag == kTagPosixPath) items.posixPath = value;
    if (tag == kTagMountPoint) items.mountPoint = value;
    // The pad byte of an odd length may be missing at the very end.
    if (len % 2 != 0 && c.remaining() > 0) c.skip(1);
  }
  return items;
}

std::string volumeName(const std::vector<uint8_t>& alias) {
  const size_t n = std::min<size_t>(alias[kVolumeNameOffset], kVolumeNameField - 1);
  return std::string(reinterpret_cast<const char*>(alias.data() + kVolumeNameOffset + 1), n);
}

std::string_view folderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

namespace {

// What an alias record tells of its target, as a stat found it.
struct TargetFacts {
  bool isFolder = false;
  uint64_t inode = 0;
  int64_t modified = 0;
};

std::vector<uint8_t> makeAlias(const std::string& absolutePath,
                               const std::optional<TargetFacts>& known, bool lookAtTarget) {
  std::vector<std::string_view> parts;
  componentViews(absolutePath, parts);
  std::string posix;
  posix.reserve(absolutePath.size() + 1);
  for (const std::string_view p : parts) {
    posix += '/';
    posix += p;
  }
  if (posix.empty()) posix = "/";
  std::string hfs = kVolumeName;
  hfs.reserve(hfs.size() + posix.size());
  for (const std::string_view p : parts) {
    hfs += ':';
    // A ':' inside a POSIX name is '/' in the colon form.
    for (const char ch : p) hfs += ch == ':' ? '/' : ch;
  }
  const std::string_view parent = parts.size() >= 2 ? parts[parts.size() - 2] : std::string_view();

  std::vector<uint8_t> rec(kFixedSize, 0);
  // The fixed part, then four items of at most their 4-byte head, the bytes
  // and a pad byte, and the end item.
  rec.reserve(kFixedSize + 3 * 5 + parent.size() + hfs.size() + posix.size() + 6 + 4);
  bytes::storeBE16(rec.data() + 6, 2);  // version
  std::optional<TargetFacts> target = known;
  if (lookAtTarget) {
    struct stat st {};
    if (::stat(posix.c_str(), &st) == 0) {
      target = TargetFacts{S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_mtime)};
    }
  }
  const bool found = target.has_value();
  bytes::storeBE16(rec.data() + 8, found && target->isFolder ? 1 : 0);  // kind
  putPascal(rec, kVolumeNameOffset, kVolumeNameField, kVolumeName);
  rec[42] = 'H';
  rec[43] = '+';
  // A reference movie makes one record per frame, all in one folder: the
  // folder is looked at once (per thread) while it stays the same.
  thread_local std::string lastFolder;
  thread_local std::optional<uint64_t> lastFolderInode;
  const std::string_view folder = folderOf(posix);
  if (folder != lastFolder) {
    struct stat parentSt {};
    lastFolder = folder;
    lastFolderInode =
        ::stat(lastFolder.c_str(), &parentSt) == 0 ? std::optional<uint64_t>(parentSt.st_ino) : std::nullopt;
  }
  if (lastFolderInode) bytes::storeBE32(rec.data() + 46, static_cast<uint32_t>(*lastFolderInode));
  putPascal(rec, kFileNameOffset, kFileNameField, parts.empty() ? std::string_view() : parts.back());
  if (found) {
    bytes::storeBE32(rec.data() + 114, static_cast<uint32_t>(target->inode));
    const uint64_t modified = static_cast<uint64_t>(target->modified) + kSecondsFrom1904To1970;
    bytes::storeBE32(rec.data() + 118, static_cast<uint32_t>(modified));
  }
  // Levels unknown until the movie that holds the record is written.
  bytes::storeBE16(rec.data() + kLevelFromOffset, 0xFFFF);
  bytes::storeBE16(rec.data() + kLevelToOffset, 0xFFFF);

  if (parts.size() >= 2) putItem(rec, kTagParentName, parent);
  putItem(rec, kTagHfsPath, hfs);
  putItem(rec, kTagPosixPath, posix);
  putItem(rec, kTagMountPoint, "/");
  putItem(rec, kTagEnd, "");
  const size_t size = std::min<size_t>(rec.size(), 0xFFFF);
  bytes::storeBE16(rec.data() + 4, static_cast<uint16_t>(size));
  return rec;
}

}  // namespace

std::vector<uint8_t> MakeAliasRecord(const std::string& absolutePath) {
  return makeAlias(absolutePath, std::nullopt, true);
}

std::vector<uint8_t> MakeAliasRecordForFile(const std::string& absolutePath, uint64_t inode, int64_t modified) {
  return makeAlias(absolutePath, TargetFacts{false, inode, modified}, false);
}

std::optional<std::string> AliasRecordPath(const std::vector<uint8_t>& alias) {
  const auto items = readItems(alias);
  if (!items) return std::nullopt;
  if (items->posixPath && !items->posixPath->empty()) {
    const std::string_view mount = items->mountPoint.value_or("/");
    std::string p(*items->posixPath);
    if (mount != "/" && !mount.empty()) p = std::string(mount) + (p.front() == '/' ? "" : "/") + p;
    if (p.front() != '/') p = "/" + p;
    return p;
  }
  if (items->hfsPath && !items->hfsPath->empty()) {
    std::string_view p = *items->hfsPath;
    const std::string vol = volumeName(alias);
    if (!vol.empty() && p.substr(0, vol.size()) == vol) p.remove_prefix(vol.size());
    std::string out;
    for (char c : p) {
      if (c == ':') {
        out.push_back('/');
      } else if (c == '/') {
        out.push_back(':');
      } else if (c != '\0') {
        out.push_back(c);
      }
    }
    if (out.empty() || out.front() != '/') out = "/" + out;
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> ResolveAliasRecord(const std::vector<uint8_t>& alias, const std::string& movieFilePath) {
  if (alias.size() < kFixedSize) return std::nullopt;
  std::vector<std::string> candidates;
  if (const auto p = AliasRecordPath(alias)) candidates.push_back(*p);
  const std::string movieFolder(folderOf(movieFilePath));
  const auto from = static_cast<int16_t>(bytes::loadBE16(alias.data() + kLevelFromOffset));
  const auto to = static_cast<int16_t>(bytes::loadBE16(alias.data() + kLevelToOffset));
  if (!movieFilePath.empty() && from > 0 && to > 0 && !candidates.empty()) {
    std::vector<std::string_view> parts;
    componentViews(candidates.front(), parts);
    if (static_cast<size_t>(to) <= parts.size()) {
      std::string rel = movieFolder;
      for (int i = 1; i < from; ++i) rel += "/..";
      for (size_t i = parts.size() - static_cast<size_t>(to); i < parts.size(); ++i) {
        rel += '/';
        rel += parts[i];
      }
      candidates.push_back(rel);
    }
  }
  const size_t nameLength = std::min<size_t>(alias[kFileNameOffset], kFileNameField - 1);
  if (!movieFilePath.empty() && nameLength > 0) {
    candidates.push_back(movieFolder + "/" +
                         std::string(reinterpret_cast<const char*>(alias.data() + kFileNameOffset + 1), nameLength));
  }
  for (const auto& c : candidates) {
    if (fs_services::fileExistsAtPath(c)) return c;
  }
  if (candidates.empty()) return std::nullopt;
  return candidates.front();
}

AliasLevels::AliasLevels(const std::string& movieFilePath)
    : m_movieFolder(movieFilePath.empty() || movieFilePath.front() != '/' ? std::string()
                                                                            : std::string(folderOf(movieFilePath))) {
  if (!m_movieFolder.empty()) componentViews(m_movieFolder, m_movieParts);
}

std::optional<std::pair<uint16_t, uint16_t>> AliasLevels::of(const std::vector<uint8_t>& alias) {
  if (alias.size() < kFixedSize || m_movieFolder.empty()) return std::nullopt;
  const auto items = readItems(alias);
  if (!items) return std::nullopt;
  // A POSIX path on the root mount is the path itself: taken apart where it
  // lies. Any other is made into one first.
  std::optional<std::string> made;
  std::string_view target;
  const std::string_view mount = items->mountPoint.value_or("/");
  if (items->posixPath && !items->posixPath->empty() && items->posixPath->front() == '/' &&
      (mount == "/" || mount.empty())) {
    target = *items->posixPath;
  } else {
    made = AliasRecordPath(alias);
    if (!made) return std::nullopt;
    target = *made;
  }
  std::vector<std::string_view>& t = m_targetParts;
  componentViews(target, t);
  const std::vector<std::string_view>& m = m_movieParts;
  size_t common = 0;
  while (common < t.size() && common < m.size() && t[common] == m[common]) ++common;
  // The last component of the target is its name; the common ancestor must
  // be a folder of the target.
  if (common >= t.size()) common = t.size() - std::min<size_t>(t.size(), 1);
  const size_t up = m.size() - common;
  const size_t down = t.size() - common;
  if (up + 1 > 0x7FFF || down > 0x7FFF || down == 0) return std::nullopt;
  return std::pair<uint16_t, uint16_t>(static_cast<uint16_t>(up + 1), static_cast<uint16_t>(down));
}

std::vector<uint8_t> AliasRecordForMovieAt(const std::vector<uint8_t>& alias, const std::string& movieFilePath) {
  std::vector<uint8_t> out = alias;
  AliasLevels levels(movieFilePath);
  if (const auto found = levels.of(alias)) {
    bytes::storeBE16(out.data() + kLevelFromOffset, found->first);
    bytes::storeBE16(out.data() + kLevelToOffset, found->second);
  }
  return out;
}
