#pragma once

#include <string>
#include <vector>

namespace kestrune {

// A command line split into arguments by the quoting rules of the other platform's
// programs: blanks separate, double quotes group, 2n backslashes before a quote give n and
// the quote acts, 2n+1 give n and a literal quote, other backslashes stand for themselves.
std::vector<std::string> SplitCommandLine(const std::string& CommandLine);

// The post-run command: CommandLine split into arguments, every "?" in each argument
// replaced by Folder, then started as StartDetached does.
void RunCommand(const std::string& CommandLine, const std::string& Folder);

}  // namespace kestrune
