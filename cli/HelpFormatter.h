// The help's option lists, with a flag whose value is optional written as
// it is typed: "--checksums[=md5|xxh128]" rather than CLI11's own
// "--checksums{md5} :{md5,xxh128}". The value can only follow "=", since the
// next word stays a path. The bash completion reads these lines.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace seq2mov_cli {

class HelpFormatter : public CLI::Formatter {
 public:
  // The text after a flag of optional value: "[=md5|xxh128]" for {md5, xxh128}.
  static std::string optionalValueText(const std::vector<std::string>& values);

  std::string make_option_name(const CLI::Option* opt, bool isPositional) const override;
  std::string make_option_opts(const CLI::Option* opt) const override;
};

}  // namespace seq2mov_cli
