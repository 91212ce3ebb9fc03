#pragma once
// A component around a named mutex shared by the user's processes: opens it by name, tells
// whether it already existed, and releases it.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/exceptions.h"

class EHMutexError : public Exception {
 public:
  using Exception::Exception;
};

class THMutex;
using THMutexAlreadyExistsEvent = std::function<void(THMutex* sender)>;

class THMutex {
 public:
  THMutex() = default;
  // Closes with a wait of 5000 ms; reports rather than throws.
  ~THMutex();
  THMutex(const THMutex&) = delete;
  THMutex& operator=(const THMutex&) = delete;

  std::string Name;
  std::string MutexName;
  THMutexAlreadyExistsEvent OnExists;
  uint32_t Handle() const { return FHandle; }

  // Raise EHMutexError "<Name>:\r\n<text>" for a blank name or while a handle is held. A mutex
  // that could not be created raises nothing and leaves Handle() 0.
  void Open();
  void Open(bool& bExists);
  // Releases the mutex when this component owns it and gives up the handle; a component that
  // found the mutex existing (and so does not own it) keeps its handle.
  void Close(int32_t AWaitForMSec);

 private:
  void DoOpen(bool& bExists);
  void DoClose(int32_t AWaitForMSec);

  uint32_t FHandle = 0;
};
