// A scratch folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& data);
// Runs a shell command, answering its exit status; its standard output is
// kept in *out when out is given.
int run(const std::string& command, std::string* out = nullptr);
// Quotes a string for the shell.
std::string shellQuote(const std::string& s);
// The temporary files of writes not yet finished (or abandoned) anywhere
// under root: a finished or interrupted write leaves none.
std::vector<std::string> partialFiles(const std::string& root);

}  // namespace testsupport
