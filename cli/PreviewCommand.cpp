// preview: a frame file's preview image as a PNG file.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "Commands.h"
#include "InterruptWatcher.h"
#include "platform/FileSystem.h"
#include "platform/Image.h"
#include "platform/Memory.h"
#include "platform/OutputFile.h"
#include "translator/SequenceTranslator.h"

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
    // The PNG takes the place of whatever is at the output path: never the
    // frame it is made from.
    if (fs_services::sameFile(frame, output)) {
      std::cerr << "seq2mov preview: " << output << " is the frame file itself; nothing written\n";
      return kExitFailure;
    }
    if (const std::string why = fs_services::unwritableTargetReason(output); !why.empty()) {
      std::cerr << "seq2mov preview: " << why << "; nothing written\n";
      return kExitFailure;
    }
    IdentifiedFrame identified = IdentifyFrameFile(fs_services::absolutePath(frame));
    FrameReaderPtr reader = std::move(identified.reader);
    if (!reader) {
      std::cerr << "seq2mov preview: " << frame << " is not a usable DPX or Cineon frame file ("
                << identified.refusal.reason << ")\n";
      return kExitFailure;
    }
    const FrameSize size = reader->frameSize();
    const Size bytes = static_cast<Size>(size.width) * static_cast<Size>(size.height) * 4;
    UniqueHandle buffer(bytes > 0 ? NewHandleClear(bytes) : nullptr);
    const PreviewImage* image = buffer ? reader->imageWithFrameBuffer(buffer.get()) : nullptr;
    std::string problem;
    const bool written = image != nullptr && WritePNG(*image, output, &problem);
    reader->closeFile();
    if (!image) {
      std::cerr << "seq2mov preview: " << frame << ": the frame's pixels could not be read\n";
      return kExitFailure;
    }
    if (!written) {
      std::cerr << "seq2mov preview: " << problem << "\n";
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
