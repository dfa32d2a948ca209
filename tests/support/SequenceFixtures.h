// Whole frame sequences for tests that convert them, and ffprobe's view of
// the movies they become.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Synthetic DPX frames name.0001.dpx ... name.NNNN.dpx in folder (made if
// needed), each with a pattern of its own; answers their paths in order.
std::vector<std::string> writeDpxSequence(const std::string& folder, const std::string& name, int count,
                                          uint32_t width = 8, uint32_t height = 6,
                                          uint32_t timecode = 0xFFFFFFFFu);

// Many sequences of symbolic links to one 128x128 frame (folder/frame.dpx):
// folder/s0 ... each of frames links f.1000.dpx ...; cheap to make, and a
// run long enough to be stopped in the middle. Answers the sequences'
// folders, one per line, as convert reads them from standard input.
std::string linkedSequences(const std::string& folder, int sequences, int frames);

// Folders of 200-character names below top until the path is a few levels
// past the system's limit (PATH_MAX), made through descriptors (no path that
// long can be given to mkdir), and the files (name, bytes) in the deepest.
// Answers the first path past the limit, or empty when the tree could not be
// made. Such a tree is removed with rm -rf, not std::filesystem::remove_all.
std::string deepFolderTree(const std::string& top,
                           const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files);

// ffprobe's entries (e.g. "stream=codec_tag_string,nb_frames") for the first
// video stream of a file; an empty object when ffprobe can't read it.
nlohmann::json probeVideoStream(const std::string& file, const std::string& entries);
// The number of video samples ffprobe finds, -1 when it can't read the file.
int probeVideoFrameCount(const std::string& movie);

}  // namespace testsupport
