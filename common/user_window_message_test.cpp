/*
 * Exercises the registered-message component against the system. It covers default names and
 * checked renames, and registration numbers kept through renames and Assign. It covers the errors
 * PostMsg and BroadcastMsg raise with the component's name in front, and the hook reporting the
 * first matching item while letting other messages fall through to older hooks. It also covers
 * delivery of a posted message to a window.
 */
#include "common/user_window_message.h"

#include <gtest/gtest.h>

#include "tools/testsupport/error_message.h"
#include "tools/winpeer/peer_process.h"

namespace {

class UserWindowMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { PrivateRuntimeDir(); }
};

TEST_F(UserWindowMessageTest, ItemsGetDefaultNamesAndCheckedRenames) {
  THUserWindowMessage component;
  THMessages& messages = component.Messages();
  // Default names follow the list size at creation: Message1, then Message2.
  THMessage* first = messages.Add();
  THMessage* second = messages.Add();
  EXPECT_EQ(first->MsgName(), "Message1");
  EXPECT_EQ(second->MsgName(), "Message2");
  EXPECT_EQ(first->MsgNumber(), 0u);
  EXPECT_FALSE(first->IsRegistered());

  first->SetMsgName("Message1");  // its own name again
  EXPECT_EQ(MessageOf<Exception>([&] { second->SetMsgName("Message1"); }), "Zpráva \"Message1\" je již registrována");
  EXPECT_EQ(second->MsgName(), "Message2");
  second->SetMsgName("MESSAGE1");  // case-sensitive
  EXPECT_EQ(second->MsgName(), "MESSAGE1");
  EXPECT_EQ(MessageOf<Exception>([&] { second->SetMsgName(""); }), "Jméno zprávy nesmí být prázdné");
  EXPECT_EQ(messages.MsgByName("MESSAGE1"), second);
  EXPECT_EQ(messages.MsgByName("message1"), nullptr);

  // A refused Add leaves the new item in the list with its default name.
  EXPECT_EQ(MessageOf<Exception>([&] { messages.Add("Message1", true); }), "Zpráva \"Message1\" je již registrována");
  // The refused Add still counts: the list holds three items, and the third is named by that
  // count.
  ASSERT_EQ(messages.Count(), 3);
  EXPECT_EQ(messages.GetItem(2)->MsgName(), "Message3");
  // bRegister was true, but SetMsgName threw before RegisterMessage ran, so the number stays 0.
  EXPECT_FALSE(messages.GetItem(2)->IsRegistered());
}

TEST_F(UserWindowMessageTest, RegistrationAndRenameKeepTheNumber) {
  THUserWindowMessage component;
  THMessage* item = component.Messages().Add("UWM Test Msg", true);
  ASSERT_TRUE(item->IsRegistered());
  const uint32_t number = item->MsgNumber();
  // Registering the same name again gives the same number.
  EXPECT_EQ(number, RegisterWindowMessage("UWM Test Msg"));
  item->SetMsgName("UWM Other Msg");
  item->RegisterMessage();  // registered already: the system is not asked again
  EXPECT_EQ(item->MsgNumber(), number);

  // Assign goes through the name checks: a name another item of the list has is refused.
  THMessage* copy = component.Messages().Add();
  // copy sits in the same list as item, so the name check finds item and refuses; Assign throws
  // before copying the number.
  EXPECT_EQ(MessageOf<Exception>([&] { copy->Assign(*item); }), "Zpráva \"UWM Other Msg\" je již registrována");
  THUserWindowMessage other;
  THMessage* foreign = other.Messages().Add();
  // In another component's list the name is free, so both the name and the number are copied.
  foreign->Assign(*item);
  EXPECT_EQ(foreign->MsgName(), "UWM Other Msg");
  EXPECT_EQ(foreign->MsgNumber(), number);
}

TEST_F(UserWindowMessageTest, PostAndBroadcastCheckTheName) {
  THUserWindowMessage component;
  component.Name = "Msg1";
  component.Messages().Add("Unregistered", false);
  EXPECT_EQ(MessageOf<EHUserWindowMessageError>([&] { component.PostMsg("Missing", 0, 0, 0); }),
            "Msg1:\r\nZpráva \"Missing\" neexistuje");
  // The broadcast is refused before the system is called, because the item was added with
  // bRegister false.
  EXPECT_EQ(MessageOf<EHUserWindowMessageError>([&] { component.BroadcastMsg("Unregistered", 0, 8, 0, 0); }),
            "Msg1:\r\nZpráva \"Unregistered\" není registrována");
  // An empty Name leaves the prefix empty but keeps the separator after it.
  component.Name.clear();
  EXPECT_EQ(MessageOf<EHUserWindowMessageError>([&] { component.PostMsg("Missing", 0, 0, 0); }),
            ":\r\nZpráva \"Missing\" neexistuje");
}

TEST_F(UserWindowMessageTest, TheHookReportsTheFirstMatchingItemOnly) {
  const HWND app = Application()->Handle();
  int fellThrough = 0;
  // fellThrough counts messages that reached this probe, that is, messages the component did not
  // consume.
  const int probe = Application()->HookMainWindow([&](TMessage&) {  // older: runs after the component's
    ++fellThrough;
    return false;
  });
  THUserWindowMessage component;
  THMessage* a = component.Messages().Add("Hook A", true);
  // A second item with the same number: registered under another name, renamed, assigned over.
  THUserWindowMessage source;
  // Registering "Hook A" from another component gives the same number; the rename keeps it, and
  // Assign carries it to the item named Hook B.
  THMessage* twin = source.Messages().Add("Hook A", true);
  twin->SetMsgName("Hook Twin");
  component.Messages().Add("Hook B", false)->Assign(*twin);
  ASSERT_EQ(component.Messages().GetItem(1)->MsgNumber(), a->MsgNumber());

  // Without OnMessage nothing is consumed, not even a matching number.
  EXPECT_EQ(SendMessage(app, a->MsgNumber(), 0, 0), 0);
  EXPECT_EQ(fellThrough, 1);

  std::vector<std::string> reported;
  component.OnMessage = [&](THUserWindowMessage* sender, TMessage& message, const std::string& name) {
    EXPECT_EQ(sender, &component);
    reported.push_back(name);
    // Result becomes SendMessage's return value, which is how the test sees the answer.
    message.Result = 55;
  };
  EXPECT_EQ(SendMessage(app, a->MsgNumber(), 0, 0), 55);
  // Only Hook A, the first item with the number, is reported; Hook B is never reached.
  EXPECT_EQ(reported, (std::vector<std::string>{"Hook A"}));
  EXPECT_EQ(fellThrough, 1);  // handled: the older hook did not see it
  EXPECT_EQ(SendMessage(app, WM_USER + 77, 0, 0), 0);  // no item has this number
  EXPECT_EQ(fellThrough, 2);
  // The probe is removed because it refers to fellThrough, a local of this test.
  Application()->UnhookMainWindow(probe);
}

TEST_F(UserWindowMessageTest, PostMsgReachesAWindowByNumber) {
  THUserWindowMessage component;
  component.Messages().Add("Post target msg", true);
  std::vector<MSG> got;
  // The window procedure records every message it receives, so the test can check number and
  // parameters after dispatch.
  const HWND target = CreateWindow("PostTarget", "", 0, [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    got.push_back(MSG{h, m, w, l, 0});
    return 0;
  });
  EXPECT_TRUE(component.PostMsg("Post target msg", target, 3, -4));
  // PostMsg returns false when the system refuses the post, without raising.
  EXPECT_FALSE(component.PostMsg("Post target msg", 0x7FFFFFF1, 3, -4));  // no such window
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  // Draining the queue with PeekMessage and DispatchMessage delivers only the one successful post.
  ASSERT_EQ(got.size(), 1u);
  // The message arrives under the number registered for the name, with wParam and lParam
  // unchanged, -4 included.
  EXPECT_EQ(got[0].message, RegisterWindowMessage("Post target msg"));
  EXPECT_EQ(got[0].wParam, 3u);
  EXPECT_EQ(got[0].lParam, -4);
  DestroyWindow(target);
}

}  // namespace
