/*
 * Builds the single-instance guard: the constructor registers the activation message and opens the
 * named mutex, and when another copy already holds it, ends this application and broadcasts the
 * message. The first copy's handler then restores and raises its window. The program's one guard
 * lives in a function-local static, freed explicitly or at program end.
 */
#include "common/app_instances.h"

#include "platform/win/messages.h"

namespace {

// Text made only of spaces or control characters (bytes up to 32) counts as blank, so a name like
// "  " registers no message and opens no mutex, leaving FMutexAllreadyExists false.
bool IsBlank(const std::string& text) {
  for (unsigned char c : text)
    if (c > 32) return false;
  return true;
}

// Frees a guard left at program end.
struct GlobalGuard {
  std::unique_ptr<THOneAppInstance> guard;
  ~GlobalGuard() = default;
};

GlobalGuard& Global() {
  static GlobalGuard global;
  return global;
}

}  // namespace

THOneAppInstance::THOneAppInstance(const std::string& AMutexName, const std::string& AMessageName)
    : FMessageName(AMessageName) {
  FMessage = std::make_unique<THUserWindowMessage>();
  FMutex = std::make_unique<THMutex>();
  FMessage->OnMessage = [this](THUserWindowMessage* sender, TMessage& message, const std::string& msgName) {
    MessageReceived(sender, message, msgName);
  };
  if (!IsBlank(AMessageName)) FMessage->Messages().Add(AMessageName, true);
  if (!IsBlank(AMutexName)) {
    FMutex->MutexName = AMutexName;
    FMutex->Open(FMutexAllreadyExists);
  }
  // Terminate only asks the application to end, and the broadcast skips the current task, so only
  // the other copies' handlers react.
  if (FMutexAllreadyExists) {
    Application()->Terminate();
    FMessage->BroadcastMsg(FMessageName, BSF_POSTMESSAGE | BSF_IGNORECURRENTTASK, BSM_APPLICATIONS, 0, 0);
  }
}

THOneAppInstance::~THOneAppInstance() {
  FMessage.reset();
  FMutex.reset();
}

void THOneAppInstance::MessageReceived(THUserWindowMessage*, TMessage&, const std::string& msgName) {
  // Only the exact activation name acts; a minimised application is restored before it is brought
  // to the front.
  if (msgName != FMessageName) return;
  TApplication* application = Application();
  if (IsIconic(application->Handle())) {
    if (application->MainWindow() != 0) ShowWindow(application->MainWindow(), SW_RESTORE);
    application->Restore();
  }
  application->BringToFront();
}

bool CreateOneAppInstance(const std::string& AMutexName, const std::string& AMessageName) {
  Global().guard = std::make_unique<THOneAppInstance>(AMutexName, AMessageName);
  return !Global().guard->MutexAllreadyExists();
}

void FreeOneAppInstance() { Global().guard.reset(); }

THOneAppInstance* OneAppInstance() { return Global().guard.get(); }
