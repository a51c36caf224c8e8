/*
 * Splits a post-run command line into arguments using the quoting rules stated in the header, then
 * substitutes the folder for every "?" in each argument and starts the program detached. Splitting
 * is a single pass that tracks whether the current argument has begun and whether the scan is
 * inside quotes.
 */
#include "batch/RunCommand.h"

#include "platform/Process.h"

namespace kestrune {
namespace {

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
    // Runs of blanks outside quotes end at most one argument. A pair of quotes alone, as in "",
    // still makes an empty argument, because the quote sets inArgument.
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
        // Four backslashes before a quote give two, and the quote toggles quoting; three give one
        // backslash and a literal quote.
        AppendBackslashes(current, count / 2);
        if (count % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        // Backslashes that do not precede a quote are kept as they are: "a\\b" stays "a\\b".
        AppendBackslashes(current, count);
      }
      continue;
    }
    if (c == '"') quoted = !quoted;
    else current += c;
    ++i;
  }
  // A quote left open simply runs to the end of the line.
  if (inArgument) arguments.push_back(std::move(current));
  return arguments;
}

void RunCommand(const std::string& CommandLine, const std::string& Folder) {
  std::vector<std::string> arguments = SplitCommandLine(CommandLine);
  // The substitution applies to every argument, the program name included.
  for (std::string& argument : arguments) ReplaceAll(argument, '?', Folder);
  StartDetached(arguments);
}

}  // namespace kestrune
