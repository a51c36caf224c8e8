#pragma once

#include <string>

namespace kestrune {

// Idle: the lowest scheduling class the system grants an ordinary user, for every thread
// of the process (threads started later inherit it). Normal: back to the default class
// where the system permits. Failures are ignored.
void SetIdlePriority(bool Idle);

// A thread of our own calls this first: it takes the class of the last SetIdlePriority,
// also when that call ran while the thread was being started.
void TakeIdlePriority();

// The folder of the running executable, without a trailing "/"; empty when unknown.
std::string ExecutableFolder();

}  // namespace kestrune
