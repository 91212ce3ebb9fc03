/*
 * Implements THMutex over the system's named mutex. Open creates or opens the mutex by name and
 * tells whether it existed. Close releases it only when this component owns it, and the destructor
 * closes with a 5000 ms wait. The public Open and Close overloads all go through DoOpen and
 * DoClose.
 */
#include "common/mutex.h"

#include <cstdio>

#include "platform/base/conversions.h"
#include "platform/base/format.h"
#include "platform/win/mutex.h"

THMutex::~THMutex() {
  try {
    // Errors are only written out, since an exception leaving a destructor would end the program.
    Close(5000);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "THMutex: %s\n", error.what());
  }
}

void THMutex::Open() {
  bool exists = false;
  DoOpen(exists);
}

void THMutex::Open(bool& bExists) { DoOpen(bExists); }

void THMutex::Close(int32_t AWaitForMSec) { DoClose(AWaitForMSec); }

void THMutex::DoOpen(bool& bExists) {
  if (Trim(MutexName).empty()) throw EHMutexError(Format("%s:\r\n%s", Name, "Jméno mutexu je nutno zadat"));
  if (FHandle != 0) throw EHMutexError(Format("%s:\r\n%s", Name, "Mutex je již otevřen"));
  FHandle = CreateMutex(nullptr, 1, MutexName);
  // The last error is read straight after CreateMutex; an existing mutex still gives a handle, but
  // not ownership.
  bExists = GetLastError() == ERROR_ALREADY_EXISTS;
  // Not an error (the program goes on without its guard), but never unnoticed: a copy that runs
  // beside another one has to be explainable.
  if (FHandle == 0)
    std::fprintf(stderr, "%s\n", Format("Mutex \"%s\" nelze vytvořit: %s", MutexName, LastCreateMutexFailure()).c_str());
  if (bExists && OnExists) OnExists(this);
}

void THMutex::DoClose(int32_t AWaitForMSec) {
  if (FHandle == 0) return;
  // ReleaseMutex fails when the mutex is not owned, as for a component that found it existing, and
  // the handle is kept then.
  if (!ReleaseMutex(FHandle)) return;
  const HANDLE old = FHandle;
  FHandle = 0;
  // A negative wait becomes INFINITE.
  WaitForSingleObject(old, AWaitForMSec < 0 ? INFINITE : static_cast<DWORD>(AWaitForMSec));
  CloseHandle(old);
}
