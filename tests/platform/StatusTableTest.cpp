// README's status table and platform/Status.h list the same codes.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/Status.h"

// Cuts the status section out of README.md, collects the integers in the first column of its table
// and requires that set to equal the codes in kStatuses apart from noErr, so a code present on one
// side alone fails.
TEST(StatusTable, ReadmeListsEveryStatusAndNoOther) {
  std::ifstream in(std::string(SEQ2MOV_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md not found";
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const auto section = readme.find("## Toolbox status codes");
  ASSERT_NE(section, std::string::npos);
  // The next second-level heading ends the section; with none left, the section runs to the end of
  // the text.
  const auto end = readme.find("\n## ", section + 1);
  const std::string table = readme.substr(section, end == std::string::npos ? std::string::npos : end - section);

  std::set<int> documented;
  // A first cell may list several codes: "| -50, -43 |" captures "-50, -43", which the number
  // pattern then splits in two.
  const std::regex row(R"(^\| *(-?[0-9]+(?:, *-?[0-9]+)*) *\|)");
  const std::regex number(R"(-?[0-9]+)");
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    const std::string codes = m[1].str();
    for (auto it = std::sregex_iterator(codes.begin(), codes.end(), number); it != std::sregex_iterator(); ++it) {
      documented.insert(std::stoi(it->str()));
    }
  }
  std::set<int> declared;
  for (const auto& s : kStatuses) {
    if (s.code != noErr) declared.insert(s.code);
    EXPECT_NE(std::string(s.meaning), "") << s.name;
  }
  EXPECT_EQ(documented, declared);
}
