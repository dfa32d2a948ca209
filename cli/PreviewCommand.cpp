// preview: a frame file's preview image as a PNG file.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "Commands.h"
#include "InterruptWatcher.h"
#include "seq2mov/Preview.h"

namespace seq2mov_cli {

namespace {

struct PreviewCommand {
  std::string frame;
  std::string output;

  void add(CLI::App& app, CommandRunner& selected) {
    CLI::App* cmd = app.add_subcommand("preview", "Write a frame file's 8-bit preview image as PNG");
    cmd->footer(
        "The preview is an 8-bit RGBA image of the frame's size: the upper eight bits\n"
        "of each 10-bit component, fully opaque.\n\n"
        "Exit status:\n"
        "  0  the PNG file was written\n"
        "  1  the frame could not be read or the PNG not written\n"
        "  2  bad usage\n");
    cmd->add_option("FRAME", frame, "the frame file")->required();
    cmd->add_option("-o,--output", output, "the PNG file to write")->required();
    cmd->callback([this, &selected] { selected = [this] { return run(); }; });
  }

  int run() const {
    // A signal ends the command at once, without leaving a partial PNG.
    InterruptWatcher watcher;
    if (const seq2mov::Status s = seq2mov::writePreview(frame, output); !s) {
      std::cerr << "seq2mov: " << s.message << "\n";
      return kExitFailure;
    }
    return kExitOK;
  }
};

}  // namespace

void AddPreviewCommand(CLI::App& app, CommandRunner& selected) {
  // The command lives as long as the program: the runner refers to it.
  static PreviewCommand preview;
  preview.add(app, selected);
}

}  // namespace seq2mov_cli
