#pragma once

#include <exception>
#include <new>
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

// Out of memory is no fault of the file: the same work may succeed while less is held.
inline bool IsOutOfMemory(const std::exception_ptr& Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const EOutOfMemory&) {
    return true;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kestrune
