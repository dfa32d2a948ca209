// seq2mov: wraps DPX and Cineon frame sequences into QuickTime movies without
// re-encoding, and inspects the movies it makes.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"

#ifndef SEQ2MOV_VERSION
#define SEQ2MOV_VERSION "unknown"
#endif

namespace {

// Edits (insertions, deletions, substitutions, swaps of neighbours) that
// turn a into b.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The name closest to word, when it is close enough to be a slip: at most a
// third of its letters off, or a prefix of it.
std::optional<std::string> NearestWord(const std::string& word, const std::vector<std::string>& names) {
  std::optional<std::string> best;
  size_t bestDistance = 0;
  for (const std::string& name : names) {
    const size_t distance = name.rfind(word, 0) == 0 ? 1 : editDistance(word, name);
    if (!best || distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  if (best && bestDistance <= std::max<size_t>(2, best->size() / 3)) return best;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace seq2mov_cli;
  // A write past the file size limit (ulimit -f) then fails with EFBIG like
  // a full disk, and the movie being written is finished or left as it was,
  // instead of the program being killed in the middle of a write.
  std::signal(SIGXFSZ, SIG_IGN);
  // A reader that goes away (a pipeline's next step ended) makes writes to
  // standard output fail with EPIPE, which is reported, instead of killing
  // the program in the middle of writing a movie.
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"seq2mov: wraps DPX and Cineon frame sequences into QuickTime movies without re-encoding."};
  app.name("seq2mov");
  app.set_version_flag("--version", std::string("seq2mov ") + SEQ2MOV_VERSION);
  app.require_subcommand(1);

  CommandRunner selected;
  AddConversionCommands(app, selected);
  AddPreviewCommand(app, selected);
  AddMovieCommands(app, selected);
  AddFixityCommands(app, selected);

  app.footer(
      "Run 'seq2mov COMMAND --help' for a command's options.\n"
      "Exit status: 0 success; 1 a failure (one line per failure on standard error);\n"
      "2 bad usage; 130 stopped by Ctrl-C, SIGTERM or SIGHUP.");

  // The first word names the command: one that names none is reported as
  // such, with the nearest command's name, and so are no word and a flag
  // the program does not have, rather than as a missing command.
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) names.push_back(sub->get_name());
  const auto usageWithCommands = [&names](const std::string& problem) {
    std::cerr << "seq2mov: " << problem << "\nCommands: ";
    for (size_t i = 0; i < names.size(); ++i) std::cerr << (i ? ", " : "") << names[i];
    std::cerr << ". Run 'seq2mov --help' for more.\n";
    return kExitUsage;
  };
  if (argc < 2) return usageWithCommands("no command given");
  const std::string word = argv[1];
  if (word[0] != '-') {
    if (std::find(names.begin(), names.end(), word) == names.end()) {
      std::string problem = "unknown command '" + word + "'";
      if (const std::optional<std::string> near = NearestWord(word, names)) problem += "; did you mean '" + *near + "'?";
      return usageWithCommands(problem);
    }
  } else if (word != "-h" && word != "--help" && word != "--version") {
    std::string problem = "unknown option '" + word + "'";
    if (word.rfind("--", 0) == 0) {
      if (const std::optional<std::string> near = NearestWord(word, {"--help", "--version"})) {
        problem += "; did you mean '" + *near + "'?";
      }
    }
    return usageWithCommands(problem);
  }

  // The parser's own complaint, in the program's one style, with where to
  // look for the options.
  const auto parserError = [&app](const CLI::ParseError& e) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const std::string command = chosen.empty() ? std::string() : " " + chosen.front()->get_name();
    std::cerr << "seq2mov: " << e.what() << "\nRun 'seq2mov" << command << " --help' for its options.\n";
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ExtrasError& e) {
    // A command's flag it does not have: named, with the nearest flag.
    for (const CLI::App* sub : app.get_subcommands()) {
      std::vector<std::string> flags;
      for (const CLI::Option* opt : sub->get_options()) {
        for (const std::string& n : opt->get_lnames()) flags.push_back("--" + n);
      }
      for (std::string extra : sub->remaining()) {
        if (extra.size() < 2 || extra[0] != '-') continue;
        extra = extra.substr(0, extra.find('='));
        std::cerr << "seq2mov: unknown option '" << extra << "'";
        if (extra.rfind("--", 0) == 0) {
          if (const std::optional<std::string> near = NearestWord(extra, flags)) {
            std::cerr << "; did you mean '" << *near << "'?";
          }
        }
        std::cerr << "\nRun 'seq2mov " << sub->get_name() << " --help' for its options.\n";
        return kExitUsage;
      }
    }
    parserError(e);
    return kExitUsage;
  } catch (const CLI::ParseError& e) {
    // --help and --version end parsing with status 0 and print what was
    // asked; everything else is bad usage, said as the program says all
    // else.
    if (e.get_exit_code() == 0) return app.exit(e) == 0 ? kExitOK : kExitUsage;
    parserError(e);
    return kExitUsage;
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
