// seq2mov: wraps DPX and Cineon frame sequences into QuickTime movies without
// re-encoding, and inspects the movies it makes.
#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>

#include "Commands.h"

#ifndef SEQ2MOV_VERSION
#define SEQ2MOV_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  using namespace seq2mov_cli;
  // A write past the file size limit (ulimit -f) then fails with EFBIG like
  // a full disk, and the movie being written is finished or left as it was,
  // instead of the program being killed in the middle of a write.
  std::signal(SIGXFSZ, SIG_IGN);

  CLI::App app{"seq2mov: wraps DPX and Cineon frame sequences into QuickTime movies without re-encoding."};
  app.name("seq2mov");
  app.set_version_flag("--version", std::string("seq2mov ") + SEQ2MOV_VERSION);
  app.require_subcommand(1);

  CommandRunner selected;
  AddConversionCommands(app, selected);
  AddMovieCommands(app, selected);

  app.footer(
      "Run 'seq2mov COMMAND --help' for a command's options.\n"
      "Exit status: 0 success; 1 a failure (one line per failure on standard error);\n"
      "2 bad usage; 130 stopped by Ctrl-C.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end parsing with status 0; everything else is
    // bad usage.
    const int status = app.exit(e);
    return status == 0 ? kExitOK : kExitUsage;
  }
  if (!selected) return kExitUsage;
  const int status = selected();
  // Standard output is what a pipeline reads (the movie list, a report): a
  // list that could not be written is a failure, whatever the command did.
  std::cout.flush();
  if (!std::cout && status == kExitOK) {
    std::cerr << "seq2mov: can't write standard output\n";
    return kExitFailure;
  }
  return status;
}
