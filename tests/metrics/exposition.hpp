// Reading an exposition in tests: one sample's value, and Prometheus's own checker (the
// parser and the naming rules that a scraper and its operators rely on).
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vrd::test {

// The value of the sample written exactly as series ("name{labels}"); -1 when absent.
inline double sample(const std::string& exposition, const std::string& series) {
  std::istringstream in(exposition);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
  return -1;
}

// Empty when promtool accepts the text; else what it printed (or why it could not run).
inline std::string promtoolComplaints(const std::string& exposition) {
  char path[] = "/tmp/vrd-metrics-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  ::close(fd);
  std::ofstream(path, std::ios::binary) << exposition;
  std::string command = std::string("promtool check metrics < ") + path + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  ::unlink(path);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "promtool not found (scripts/setup --test installs it)";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return out.empty() ? "promtool failed" : out;
}

}  // namespace vrd::test
