// The program's commands, grouped by the part of the system they drive.
// Each group adds its subcommands to the application; when one of them is
// chosen on the command line, `selected` is set to the function that runs it
// and answers the exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace seq2mov_cli {

using CommandRunner = std::function<int()>;

// convert
void AddConversionCommands(CLI::App& app, CommandRunner& selected);
// preview
void AddPreviewCommand(CLI::App& app, CommandRunner& selected);
// inspect, flatten, save, add-timecode
void AddMovieCommands(CLI::App& app, CommandRunner& selected);
// verify
void AddFixityCommands(CLI::App& app, CommandRunner& selected);

// Text from a file or a folder (names may hold any bytes) as it may be shown
// on a terminal: its control bytes as '?', so that it can't move the cursor,
// change the screen or end the line.
inline std::string printable(std::string text) {
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return text;
}

// A count with its noun: "1 frame file", "2 frame files".
inline std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Exit statuses shared by all commands.
enum ExitStatus : int {
  kExitOK = 0,
  kExitFailure = 1,
  kExitUsage = 2,
  kExitInterrupted = 130,
};

}  // namespace seq2mov_cli
