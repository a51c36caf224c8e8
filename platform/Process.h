#pragma once

#include <string>

namespace kestrune {

// Idle: the lowest scheduling class the system grants an ordinary user, for every thread
// of the process (threads started later inherit it). Normal: back to the default class
// where the system permits. Failures are ignored.
void SetIdlePriority(bool Idle);

// The folder of the running executable, without a trailing "/"; empty when unknown.
std::string ExecutableFolder();

}  // namespace kestrune
