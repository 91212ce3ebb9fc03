#pragma once
// The single-instance guard: the first copy of a program holds a named mutex; a later copy
// finds it held, terminates its own application and broadcasts the activation message, on which
// the first copy restores its window when minimised and comes to the front.

#include <memory>
#include <string>

#include "common/mutex.h"
#include "common/user_window_message.h"

class THOneAppInstance {
 public:
  THOneAppInstance(const std::string& AMutexName, const std::string& AMessageName);
  // Frees the message component (removing its hook) before the mutex component.
  ~THOneAppInstance();
  THOneAppInstance(const THOneAppInstance&) = delete;
  THOneAppInstance& operator=(const THOneAppInstance&) = delete;

  THMutex* HMutex() const { return FMutex.get(); }
  bool MutexAllreadyExists() const { return FMutexAllreadyExists; }

 private:
  void MessageReceived(THUserWindowMessage* sender, TMessage& message, const std::string& msgName);

  std::unique_ptr<THMutex> FMutex;
  bool FMutexAllreadyExists = false;
  std::unique_ptr<THUserWindowMessage> FMessage;
  std::string FMessageName;
};

// Creates the program's guard (kept in a global reference) and answers true when no other copy
// holds the mutex.
bool CreateOneAppInstance(const std::string& AMutexName, const std::string& AMessageName);
// Frees the guard, if any.
void FreeOneAppInstance();
// The guard in the global reference; null when none.
THOneAppInstance* OneAppInstance();
