/*
 * A THUserWindowMessage owns a THMessages list, which holds its THMessage items through
 * unique_ptr, and hooks the application's main window. Items are named and then registered with
 * the system, which turns a name into a number. PostMsg and BroadcastMsg look an item up by name
 * and send its number. The hook maps an arriving number back to the first item carrying it and
 * calls OnMessage.
 */
#include "common/user_window_message.h"

#include "platform/base/format.h"
#include "platform/win/messages.h"

THMessage::THMessage(THMessages* collection) : FCollection(collection) {
  // The item adds itself first so the default name counts it: the first item of a list is
  // Message1.
  collection->FItems.emplace_back(this);
  FMsgName = "Message" + std::to_string(collection->FItems.size());
}

void THMessage::SetMsgName(const std::string& name) {
  if (name.empty()) throw Exception("Jméno zprávy nesmí být prázdné");
  // Checking against the own name first lets an item be set to the name it already has; the lookup
  // is exact, so a name differing only in case is accepted.
  if (name != FMsgName && FCollection && FCollection->MsgByName(name))
    throw Exception("Zpráva \"" + name + "\" je již registrována");
  FMsgName = name;
}

void THMessage::RegisterMessage() {
  if (IsRegistered()) return;
  // RegisterWindowMessage returns 0 on failure, which lies outside the range IsRegistered accepts.
  FMsgNumber = RegisterWindowMessage(FMsgName);
}

void THMessage::Assign(const THMessage& source) {
  SetMsgName(source.FMsgName);
  // The number is copied as it is, even when it differs from what the new name would register to.
  FMsgNumber = source.FMsgNumber;
}

THMessage* THMessages::Add() { return new THMessage(this); }

THMessage* THMessages::Add(const std::string& szMsgName, bool bRegister) {
  // The item is in the list before its name is set, so a refused name leaves it there under its
  // default name.
  THMessage* item = Add();
  item->SetMsgName(szMsgName);
  if (bRegister) item->RegisterMessage();
  return item;
}

THMessage* THMessages::MsgByName(const std::string& szMsgName) const {
  for (const auto& item : FItems)
    if (item->MsgName() == szMsgName) return item.get();
  return nullptr;
}

void THMessages::RegisterMessages() {
  for (const auto& item : FItems) item->RegisterMessage();
}

THUserWindowMessage::THUserWindowMessage() : FMessages(this) {
  FHookId = Application()->HookMainWindow([this](TMessage& message) { return Hook(message); });
}

THUserWindowMessage::~THUserWindowMessage() { Application()->UnhookMainWindow(FHookId); }

void THUserWindowMessage::RaiseError(const std::string& text) {
  throw EHUserWindowMessageError(Format("%s:\r\n%s", Name, text));
}

THMessage* THUserWindowMessage::CheckedMessage(const std::string& szMsgName) {
  THMessage* item = FMessages.MsgByName(szMsgName);
  if (!item) RaiseError(Format("Zpráva \"%s\" neexistuje", szMsgName));
  try {
    // The check is thrown and caught here so that its message reaches RaiseError and gets the
    // component's name in front.
    if (!item->IsRegistered()) throw Exception("Zpráva \"" + szMsgName + "\" není registrována");
  } catch (const Exception& error) {
    RaiseError(error.Message());
  }
  return item;
}

bool THUserWindowMessage::PostMsg(const std::string& szMsgName, HWND aWnd, uint32_t wParam, int32_t lParam) {
  THMessage* item = CheckedMessage(szMsgName);
  return PostMessage(aWnd, item->MsgNumber(), wParam, lParam) != 0;
}

void THUserWindowMessage::BroadcastMsg(const std::string& szMsgName, uint32_t dwFlags, uint32_t dwRecipients,
                                       uint32_t wParam, int32_t lParam) {
  THMessage* item = CheckedMessage(szMsgName);
  DWORD recipients = dwRecipients;
  // BroadcastSystemMessage takes the recipients by pointer and may write to them, so a local copy
  // is passed.
  BroadcastSystemMessage(dwFlags, &recipients, item->MsgNumber(), wParam, lParam);
}

bool THUserWindowMessage::Hook(TMessage& message) {
  if (!OnMessage) return false;
  for (int i = 0; i < FMessages.Count(); ++i) {
    THMessage* item = FMessages.GetItem(i);
    if (item->MsgNumber() == message.Msg) {
      OnMessage(this, message, item->MsgName());
      // Returning true consumes the message, so earlier hooks do not see it, and only the first
      // item with the number is reported.
      return true;
    }
  }
  return false;
}
