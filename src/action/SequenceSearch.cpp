#include "action/SequenceSearch.h"

#include <sys/stat.h>

#include <algorithm>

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

// Every sequence of the folder and of the folders below it. A frame whose
// name begins with the prefix of a sequence already found in the folder is
// one of that sequence's frames. Linked folders are not followed: a link to
// a folder above would search forever, and one beside would convert twice.
void searchTree(const std::string& folder, const std::vector<std::string>& entries,
                std::vector<std::string>& startFrames, const std::atomic<bool>* stopRequested) {
  std::vector<std::string> prefixes;
  for (const std::string& entry : entries) {
    if (stopRequested != nullptr && *stopRequested) return;
    const std::string path = fs_services::appendingPathComponent(folder, entry);
    if (fs_services::isDirectory(path)) {
      if (!isLinkedFolder(path)) searchTree(path, sortedEntries(path), startFrames, stopRequested);
      continue;
    }
    const bool known = std::any_of(prefixes.begin(), prefixes.end(), [&entry](const std::string& prefix) {
      return unicode_text::hasCharacterPrefix(entry, prefix);
    });
    if (known || !IsFrameFile(path)) continue;
    prefixes.push_back(sequencePrefix(entry));
    startFrames.push_back(path);
  }
}

}  // namespace

SequenceSearchResult FindSequenceStartFrames(const std::vector<std::string>& paths, bool searchSubfolders,
                                             const std::atomic<bool>* stopRequested) {
  SequenceSearchResult result;
  std::vector<std::string>& startFrames = result.startFrames;
  for (const std::string& path : paths) {
    const size_t before = startFrames.size();
    std::string why;
    if (fs_services::isDirectory(path)) {
      // Listed once: the entries searched are the ones the messages below
      // speak of.
      const std::optional<std::vector<std::string>> listed = fs_services::contentsOfDirectory(path);
      const std::vector<std::string> entries = inFrameOrder(listed.value_or(std::vector<std::string>{}));
      if (searchSubfolders) {
        searchTree(path, entries, startFrames, stopRequested);
        if (startFrames.size() == before) why = "no frame file in it or its subfolders";
      } else {
        bool whyIsOfAFrameFile = false;
        for (const std::string& entry : entries) {
          std::string entryPath = fs_services::appendingPathComponent(path, entry);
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
    if (startFrames.size() == before) {
      result.inputsWithoutSequence.push_back(path);
      result.whyNoSequence.push_back(why);
    }
    if (stopRequested != nullptr && *stopRequested) break;
  }
  return result;
}
