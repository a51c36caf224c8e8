#include "batch/RunCommand.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kestrune {
namespace {

bool IsExecutableFile(const std::string& Path) {
  struct stat info{};
  return ::stat(Path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(Path.c_str(), X_OK) == 0;
}

// Resolved before forking: the child may only make async-signal-safe calls.
std::string FindProgram(const std::string& Name) {
  if (Name.find('/') != std::string::npos) return Name;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + Name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

void ReplaceAll(std::string& Text, char What, const std::string& By) {
  std::string out;
  for (const char c : Text) {
    if (c == What) out += By;
    else out += c;
  }
  Text = std::move(out);
}

void AppendBackslashes(std::string& Out, size_t Count) { Out.append(Count, '\\'); }

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& CommandLine) {
  std::vector<std::string> arguments;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  size_t i = 0;
  while (i < CommandLine.size()) {
    const char c = CommandLine[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inArgument) arguments.push_back(std::move(current));
      current.clear();
      inArgument = false;
      ++i;
      continue;
    }
    inArgument = true;
    if (c == '\\') {
      size_t count = 0;
      while (i < CommandLine.size() && CommandLine[i] == '\\') ++count, ++i;
      if (i < CommandLine.size() && CommandLine[i] == '"') {
        AppendBackslashes(current, count / 2);
        if (count % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        AppendBackslashes(current, count);
      }
      continue;
    }
    if (c == '"') quoted = !quoted;
    else current += c;
    ++i;
  }
  if (inArgument) arguments.push_back(std::move(current));
  return arguments;
}

void StartDetached(const std::vector<std::string>& Arguments) {
  if (Arguments.empty()) return;
  const std::string program = FindProgram(Arguments[0]);
  if (program.empty()) return;
  std::vector<char*> argv;
  for (const std::string& argument : Arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Twice forked: the middle process ends at once and is reaped here, so the program is
  // adopted by the system's reaper and never waited for.
  const pid_t middle = ::fork();
  if (middle < 0) return;
  if (middle == 0) {
    if (::fork() == 0) {
      ::close_range(3, ~0U, 0);
      ::execv(program.c_str(), argv.data());
    }
    ::_exit(0);
  }
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void RunCommand(const std::string& CommandLine, const std::string& Folder) {
  std::vector<std::string> arguments = SplitCommandLine(CommandLine);
  for (std::string& argument : arguments) ReplaceAll(argument, '?', Folder);
  StartDetached(arguments);
}

}  // namespace kestrune
