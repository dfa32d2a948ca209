#include "action/SequenceSearch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "platform/UnicodeText.h"
#include "translator/FrameIdentification.h"

namespace {

// In frame order, not in the file system's: listing order is arbitrary, so
// which sequence a folder of several yields, and which frame starts it (whose
// name the file-name naming uses, e.g. shot_0001_.mov rather than
// shot_0011_.mov), would change from one file system to another.
std::vector<std::string> inFrameOrder(std::vector<std::string> entries) {
  natural_order::sortNumerically(entries, [](const std::string& e) -> const std::string& { return e; });
  return entries;
}

std::vector<std::string> sortedEntries(const std::string& folder) {
  return inFrameOrder(fs_services::contentsOfDirectory(folder).value_or(std::vector<std::string>{}));
}

std::string sequencePrefix(const std::string& name) {
  return unicode_text::deletingTrailingDecimalDigits(fs_services::deletingPathExtension(name));
}

bool isLinkedFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// PATH_MAX counts the terminating NUL: every call that takes a longer path
// refuses it (ENAMETOOLONG).
bool tooLongForTheSystem(const std::string& path) { return path.size() >= PATH_MAX; }

std::string tooLong(const std::string& path, const std::string& consequence) {
  return "path longer than the system allows (" + std::to_string(path.size()) + " bytes, at most " +
         std::to_string(PATH_MAX - 1) + "): " + consequence;
}

enum class Holds { nothing, frames, unknown };

// Whether name in the folder open as folderFd is a frame file, or a folder
// with one at any depth (linked folders not followed, as in the search),
// looked at through descriptors alone: its path may be too long to name.
// unknown when some of it can't be looked at.
Holds holdsFrames(int folderFd, const std::string& name, const std::string& path,
                  const std::atomic<bool>* stopRequested) {
  struct stat st {};
  if (::fstatat(folderFd, name.c_str(), &st, 0) != 0) return errno == ENOENT ? Holds::nothing : Holds::unknown;
  if (S_ISDIR(st.st_mode)) {
    struct stat own {};
    if (::fstatat(folderFd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode)) {
      return Holds::nothing;
    }
    const fileio::UniqueFd sub(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const std::optional<std::vector<std::string>> entries =
        sub.valid() ? fs_services::contentsOfOpenDirectory(sub.get()) : std::nullopt;
    if (!entries) return Holds::unknown;
    Holds found = Holds::nothing;
    for (const std::string& entry : *entries) {
      // A stopped run says it stopped; this folder is not what ended it.
      if (stopRequested != nullptr && *stopRequested) return Holds::nothing;
      const Holds below = holdsFrames(sub.get(), entry, path + "/" + entry, stopRequested);
      if (below == Holds::frames) return below;
      if (below == Holds::unknown) found = below;
    }
    return found;
  }
  if (!S_ISREG(st.st_mode)) return Holds::nothing;
  IdentifiedFrame frame = IdentifyFrameFileInFolder(folderFd, name, path);
  if (!frame.reader) return Holds::nothing;
  frame.reader->closeFile();
  return Holds::frames;
}

// The entries of a folder whose paths are too long, each looked at once for
// frames: every folder holding some is refused by its path, and the first
// frame file (its sequence's frames lie beside it).
class TooLongEntries {
 public:
  TooLongEntries(const std::string& folder, std::vector<UnreadablePath>& refused)
      : m_folder(folder), m_refused(refused) {}

  // Whether the entry was refused.
  bool refuse(const std::string& entry, const std::string& path, const std::atomic<bool>* stopRequested,
              bool searchSubfolders) {
    if (!m_fd.valid()) {
      m_fd.reset(::open(m_folder.empty() ? "." : m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!m_fd.valid()) {
      // Listed a moment ago, and now not to be opened: what is in it is not known.
      m_refused.push_back({path, tooLong(path, "it can't be searched for frames")});
      return true;
    }
    struct stat st {};
    const bool folder = ::fstatat(m_fd.get(), entry.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    if ((folder && !searchSubfolders) || (!folder && m_frameRefused)) return false;
    const Holds holds = holdsFrames(m_fd.get(), entry, path, stopRequested);
    if (holds == Holds::nothing) return false;
    if (!folder) m_frameRefused = true;
    const char* consequence = !folder                 ? "it and the frames beside it are not converted"
                              : holds == Holds::frames ? "the frames in it are not converted"
                                                       : "it can't be searched for frames";
    m_refused.push_back({path, tooLong(path, consequence)});
    return true;
  }

 private:
  const std::string& m_folder;
  std::vector<UnreadablePath>& m_refused;
  fileio::UniqueFd m_fd;
  bool m_frameRefused = false;
};

// Every sequence of the folder and of the folders below it. A frame whose
// name begins with the prefix of a sequence already found in the folder is
// one of that sequence's frames. Linked folders are not followed: a link to
// a folder above would search forever, and one beside would convert twice.
void searchTree(const std::string& folder, const std::vector<std::string>& entries, SequenceSearchResult& result,
                const std::atomic<bool>* stopRequested) {
  std::vector<std::string> prefixes;
  TooLongEntries tooLongEntries(folder, result.pathsTooLong);
  for (const std::string& entry : entries) {
    if (stopRequested != nullptr && *stopRequested) return;
    const std::string path = fs_services::appendingPathComponent(folder, entry);
    if (tooLongForTheSystem(path)) {
      tooLongEntries.refuse(entry, path, stopRequested, true);
      continue;
    }
    if (fs_services::isDirectory(path)) {
      if (!isLinkedFolder(path)) searchTree(path, sortedEntries(path), result, stopRequested);
      continue;
    }
    const bool known = std::any_of(prefixes.begin(), prefixes.end(), [&entry](const std::string& prefix) {
      return unicode_text::hasCharacterPrefix(entry, prefix);
    });
    if (known || !IsFrameFile(path)) continue;
    prefixes.push_back(sequencePrefix(entry));
    result.startFrames.push_back(path);
  }
}

}  // namespace

SequenceSearchResult FindSequenceStartFrames(const std::vector<std::string>& paths, bool searchSubfolders,
                                             const std::atomic<bool>* stopRequested) {
  SequenceSearchResult result;
  std::vector<std::string>& startFrames = result.startFrames;
  for (const std::string& path : paths) {
    const size_t before = startFrames.size();
    const size_t refusedBefore = result.pathsTooLong.size();
    std::string why;
    if (tooLongForTheSystem(path)) {
      why = tooLong(path, "it can't be read");
    } else if (fs_services::isDirectory(path)) {
      // Listed once: the entries searched are the ones the messages below
      // speak of.
      const std::optional<std::vector<std::string>> listed = fs_services::contentsOfDirectory(path);
      const std::vector<std::string> entries = inFrameOrder(listed.value_or(std::vector<std::string>{}));
      if (searchSubfolders) {
        searchTree(path, entries, result, stopRequested);
        if (startFrames.size() == before) why = "no frame file in it or its subfolders";
      } else {
        bool whyIsOfAFrameFile = false;
        TooLongEntries tooLongEntries(path, result.pathsTooLong);
        for (const std::string& entry : entries) {
          std::string entryPath = fs_services::appendingPathComponent(path, entry);
          if (tooLongForTheSystem(entryPath)) {
            if (tooLongEntries.refuse(entry, entryPath, stopRequested, false)) break;
            if (why.empty()) why = entry + ": not a frame file";
            continue;
          }
          FrameRefusal refusal;
          if (IsFrameFile(entryPath, &refusal)) {
            startFrames.push_back(std::move(entryPath));
            break;
          }
          // The first file that looked like a frame tells most about why the
          // folder gave nothing; failing that, its first entry.
          if (why.empty() || (refusal.isFrameFile && !whyIsOfAFrameFile)) {
            why = entry + ": " + refusal.reason;
            whyIsOfAFrameFile = refusal.isFrameFile;
          }
        }
      }
      if (!listed) {
        why = "the folder can't be listed";
      } else if (listed->empty()) {
        why = "the folder is empty";
      }
    } else if (FrameRefusal refusal; IsFrameFile(path, &refusal)) {
      startFrames.push_back(path);
    } else {
      why = fs_services::lastPathComponent(path) + ": " + refusal.reason;
    }
    // A folder whose frames lie beyond the system's limit is refused for
    // that, not said to have none.
    if (startFrames.size() == before && result.pathsTooLong.size() == refusedBefore) {
      result.inputsWithoutSequence.push_back(path);
      result.whyNoSequence.push_back(why);
    }
    if (stopRequested != nullptr && *stopRequested) break;
  }
  return result;
}
