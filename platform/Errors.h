#pragma once

#include <stdexcept>
#include <string>

namespace kestrune {

// The one exception type of the project: a per-file failure that carries the user's message.
class EKestruneError : public std::runtime_error {
 public:
  explicit EKestruneError(const std::string& message) : std::runtime_error(message) {}
};

// Memory ran out: the same work may succeed while less else is held.
class EOutOfMemory : public EKestruneError {
 public:
  using EKestruneError::EKestruneError;
};

}  // namespace kestrune
