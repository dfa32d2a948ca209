/*
 * Writes an option whose text starts with "[=" as its names with that text joined on, and hands
 * other options to CLI11's own formatter.
 */
#include "HelpFormatter.h"

namespace seq2mov_cli {
namespace {

// rfind from position 0 tests only the start of the text.
bool takesOptionalValue(const CLI::Option* opt) { return opt->get_option_text().rfind("[=", 0) == 0; }

}  // namespace

std::string HelpFormatter::optionalValueText(const std::vector<std::string>& values) {
  std::string text = "[=";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i == 0 ? "" : "|") + values[i];
  return text + "]";
}

std::string HelpFormatter::make_option_name(const CLI::Option* opt, bool isPositional) const {
  if (isPositional || !takesOptionalValue(opt)) return CLI::Formatter::make_option_name(opt, isPositional);
  std::string names;
  // Short names come first: c and checksums give "-c,--checksums".
  for (const std::string& s : opt->get_snames()) names += (names.empty() ? "-" : ",-") + s;
  for (const std::string& l : opt->get_lnames()) names += (names.empty() ? "--" : ",--") + l;
  return names;
}

std::string HelpFormatter::make_option_opts(const CLI::Option* opt) const {
  if (!takesOptionalValue(opt)) return CLI::Formatter::make_option_opts(opt);
  return opt->get_option_text();
}

}  // namespace seq2mov_cli
