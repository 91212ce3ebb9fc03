#pragma once
// Registered window messages: a list of named messages whose numbers the system gives by name
// (the same in every process of the user), a hook on the application window that reports those
// messages through OnMessage, and posting or broadcasting a message by its name.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/ui/application.h"

class EHUserWindowMessageError : public Exception {
 public:
  using Exception::Exception;
};

class THMessages;
class THUserWindowMessage;

// One named message; its number is 0 until registered.
class THMessage {
 public:
  // Joins the collection, named "Message" + the number of items after joining.
  explicit THMessage(THMessages* collection);

  const std::string& MsgName() const { return FMsgName; }
  // Raises Exception "Jméno zprávy nesmí být prázdné" for an empty name, and "Zpráva \"<name>\" je
  // již registrována" when another item of the collection has the new name (case-sensitive);
  // the name stays unchanged then. Renaming keeps the number.
  void SetMsgName(const std::string& name);
  uint32_t MsgNumber() const { return FMsgNumber; }
  bool IsRegistered() const { return FMsgNumber >= 0xC000 && FMsgNumber <= 0xFFFF; }
  // Registers the name with the system unless registered; a failed registration leaves the
  // item unregistered and raises nothing.
  void RegisterMessage();
  // Copies the name (through SetMsgName, so its checks apply), then the number.
  void Assign(const THMessage& source);
  std::string GetDisplayName() const { return FMsgName; }
  THMessages* Collection() const { return FCollection; }

 private:
  THMessages* FCollection;
  std::string FMsgName;
  uint32_t FMsgNumber = 0;
};

class THMessages {
 public:
  explicit THMessages(THUserWindowMessage* owner) : FOwner(owner) {}
  THMessages(const THMessages&) = delete;
  THMessages& operator=(const THMessages&) = delete;

  THUserWindowMessage* GetOwner() const { return FOwner; }
  // The collection's own item creation: a new item with its default name.
  THMessage* Add();
  // A new item named szMsgName, registered when bRegister. When the name is refused, the item
  // stays in the list with its default name and the error propagates.
  THMessage* Add(const std::string& szMsgName, bool bRegister);
  // The first item whose name equals szMsgName exactly; null when none.
  THMessage* MsgByName(const std::string& szMsgName) const;
  void RegisterMessages();

  int Count() const { return static_cast<int>(FItems.size()); }
  THMessage* GetItem(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  void SetItem(int index, const THMessage& value) { GetItem(index)->Assign(value); }

 private:
  friend class THMessage;
  THUserWindowMessage* FOwner;
  std::vector<std::unique_ptr<THMessage>> FItems;
};

class THUserWindowMessage;
// The component, the message record (its Result is the answer) and the item's name.
using THMessageEvent = std::function<void(THUserWindowMessage* sender, TMessage& message, const std::string& msgName)>;

class THUserWindowMessage {
 public:
  // Hooks the application window of Application().
  THUserWindowMessage();
  ~THUserWindowMessage();
  THUserWindowMessage(const THUserWindowMessage&) = delete;
  THUserWindowMessage& operator=(const THUserWindowMessage&) = delete;

  std::string Name;
  THMessages& Messages() { return FMessages; }
  THMessageEvent OnMessage;

  void RegisterMessages() { FMessages.RegisterMessages(); }
  // Raise EHUserWindowMessageError "<Name>:\r\n<text>" for a name not in the list or an item
  // that is not registered.
  bool PostMsg(const std::string& szMsgName, HWND aWnd, uint32_t wParam, int32_t lParam);
  void BroadcastMsg(const std::string& szMsgName, uint32_t dwFlags, uint32_t dwRecipients, uint32_t wParam,
                    int32_t lParam);

 private:
  THMessage* CheckedMessage(const std::string& szMsgName);
  [[noreturn]] void RaiseError(const std::string& text);
  bool Hook(TMessage& message);

  THMessages FMessages;
  int FHookId = 0;
};
