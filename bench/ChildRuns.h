// What the whole-program benchmarks share: a contender run as a child
// process and measured (wall time around fork and wait, CPU time and peak
// memory from wait4), a command's output, ffprobe's count of a movie's video
// packets, and the median of the runs.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Measure {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  double user = 0;
  double sys = 0;
  long maxRssKiB = 0;
  int status = 0;
};

inline double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs argv with standard output into outFile (when given, else
// /dev/null), standard input and error from and to /dev/null.
inline Measure runChild(const std::vector<std::string>& argv, const std::string& outFile = "") {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outFile.empty() ? "/dev/null" : outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) ::_exit(126);
    ::dup2(out, 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 2);
    ::dup2(null, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  Measure m;
  rusage usage{};
  int status = 0;
  ::wait4(pid, &status, 0, &usage);
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.user = seconds(usage.ru_utime);
  m.sys = seconds(usage.ru_stime);
  m.cpu = m.user + m.sys;
  m.maxRssKiB = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

// A shell command's standard output, without its last line end.
inline std::string capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The frames ffprobe finds in the movie: packets read for a self-contained
// one; for a reference movie the sample table's count, since reading its
// packets would open every frame file. When it finds none, why: ffprobe
// reads no more than 1024 sample descriptions, and a reference movie has one
// for each frame file.
inline std::string probedFrames(const std::string& movie, bool reference) {
  const std::string out =
      capture(std::string("/usr/bin/ffprobe -v error -select_streams v:0 ") +
              (reference ? "-show_entries stream=nb_frames " : "-count_packets -show_entries stream=nb_read_packets ") +
              "-of csv=p=0 '" + movie + "' 2>&1");
  if (!out.empty() && out.find_first_not_of("0123456789") == std::string::npos) return out;
  const size_t last = out.rfind('\n');
  return "no (" + (last == std::string::npos ? out : out.substr(last + 1)) + ")";
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

}  // namespace bench
