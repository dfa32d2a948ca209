/*
 * Lays out whole frame sequences on disk with the synthetic DPX writer, asks ffprobe about the
 * movies made from them, and builds a folder tree deeper than a path can name. The sequence
 * builders report file system trouble by exception, while the probes and the deep tree answer with
 * an empty or -1 result.
 */
#include "support/SequenceFixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>

#include "support/DpxFixtures.h"
#include "support/TempDir.h"

namespace testsupport {

std::string linkedSequences(const std::string& folder, int sequences, int frames) {
  SyntheticFrameOptions o;
  o.width = 128;
  o.height = 128;
  const std::string frame = folder + "/frame.dpx";
  writeSyntheticDpx(frame, o);
  std::string input;
  for (int s = 0; s < sequences; ++s) {
    const std::string sequence = folder + "/s" + std::to_string(s);
    std::filesystem::create_directory(sequence);
    for (int f = 0; f < frames; ++f) {
      // The link stores frame as given, so folder should be absolute: a relative target would be
      // looked up from inside the sequence's own folder. A link that already exists throws, so
      // each call needs a fresh folder.
      std::filesystem::create_symlink(frame, sequence + "/f." + std::to_string(1000 + f) + ".dpx");
    }
    input += sequence + "\n";
  }
  return input;
}

std::vector<std::string> writeDpxSequence(const std::string& folder, const std::string& name, int count,
                                          uint32_t width, uint32_t height, uint32_t timecode) {
  std::filesystem::create_directories(folder);
  std::vector<std::string> paths;
  for (int i = 1; i <= count; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, ".%04d.dpx", i);
    SyntheticFrameOptions o;
    o.width = width;
    o.height = height;
    // Frame i has seed i, starting at 1, so its pixels can be recomputed with syntheticPixelWord.
    o.seed = static_cast<uint32_t>(i);
    o.timecode = timecode;
    paths.push_back(folder + "/" + name + file);
    writeSyntheticDpx(paths.back(), o);
  }
  return paths;
}

nlohmann::json probeVideoStream(const std::string& file, const std::string& entries) {
  std::string out;
  if (run("/usr/bin/ffprobe -v error -select_streams v:0 -show_entries " + entries + " -of json " +
              shellQuote(file) + " 2>/dev/null",
          &out) != 0) {
    return nlohmann::json::object();
  }
  // Parsing without exceptions: bad output gives a discarded value, which ends as the same empty
  // object as a failed run or a file with no video stream.
  const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("streams") || j["streams"].empty()) return nlohmann::json::object();
  return j["streams"][0];
}

int probeVideoFrameCount(const std::string& movie) {
  const nlohmann::json v = probeVideoStream(movie, "stream=nb_frames");
  // ffprobe prints this count as a JSON string, hence the conversion.
  return v.contains("nb_frames") ? std::stoi(v["nb_frames"].get<std::string>()) : -1;
}

std::string deepFolderTree(const std::string& top, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
  const std::string name(200, 'd');
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path = top;
  std::string firstTooLong;
  while (fd >= 0 && path.size() < PATH_MAX + 3 * name.size()) {
    path += "/" + name;
    // PATH_MAX counts the closing NUL, so a path of exactly that length is already too long. With
    // a limit of 4096 and a 6-character top, level 21 is the first, at 6 + 21 * 201 = 4227.
    if (firstTooLong.empty() && path.size() >= PATH_MAX) firstTooLong = path;
    // Works on one name relative to the parent's descriptor, so the full length never reaches the
    // kernel. A failure gives -1, which ends the loop.
    const int made = ::mkdirat(fd, name.c_str(), 0755) == 0 ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY) : -1;
    ::close(fd);
    fd = made;
  }
  bool written = fd >= 0;
  for (const auto& [file, bytes] : files) {
    // After one failed file the rest are skipped and written stays false, so the answer is empty.
    const int out = written ? ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    written = out >= 0 && ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (out >= 0) ::close(out);
  }
  if (fd >= 0) ::close(fd);
  return written ? firstTooLong : std::string();
}

}  // namespace testsupport
