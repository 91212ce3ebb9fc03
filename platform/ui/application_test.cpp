/*
 * Tests TApplication against the window-message layer. Each test builds its own object: hook order
 * and results, the Run loop serving timers, a pipe watch and posted messages, wake-up by a message
 * from another thread, routing of handler exceptions, minimise and restore, and the queries a
 * foreign loop uses. SetUp calls PrivateRuntimeDir before every test.
 */
#include "platform/ui/application.h"

#include <poll.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"
#include "tools/winpeer/peer_process.h"

namespace {

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override { PrivateRuntimeDir(); }
};

TEST_F(ApplicationTest, HooksRunNewestFirstAndTheFirstToHandleWins) {
  TApplication app;
  std::vector<std::string> calls;
  const int older = app.HookMainWindow([&](TMessage& m) {
    calls.push_back("older");
    m.Result = 1;
    return true;
  });
  const int newer = app.HookMainWindow([&](TMessage& m) {
    calls.push_back("newer");
    return m.WParam == 5;
  });
  // With WParam 5 the newer hook answers true and leaves Result at 0, so the older hook never
  // runs.
  EXPECT_EQ(SendMessage(app.Handle(), WM_USER, 5, 0), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"newer"}));
  calls.clear();
  // With WParam 6 the newer hook declines, so the older one runs and answers 1.
  EXPECT_EQ(SendMessage(app.Handle(), WM_USER, 6, 0), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"newer", "older"}));
  app.UnhookMainWindow(newer);
  app.UnhookMainWindow(older);
  calls.clear();
  // With every hook removed the message reaches DefWindowProc, which answers 0 here.
  EXPECT_EQ(SendMessage(app.Handle(), WM_USER, 6, 0), 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(ApplicationTest, RunServesTimersWatchesAndPostedMessagesUntilTerminate) {
  TApplication app;
  int ticks = 0;
  std::string seen;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Each call reads only one byte, so "ab" takes two rounds in which the pipe is readable. Once
  // both bytes are read, the watch posts the message that ends the loop.
  app.AddWatch(pipeFds[0], POLLIN, [&](int fd, short) {
    char c;
    if (read(fd, &c, 1) == 1) seen += c;
    if (seen == "ab") PostMessage(app.Handle(), WM_USER + 1, 0, 0);
  });
  app.HookMainWindow([&](TMessage& m) {
    if (m.Msg != WM_USER + 1) return false;
    app.Terminate();
    return true;
  });
  const int timer = app.AddTimer(5, [&] {
    ++ticks;
    // The bytes are written only on the second tick, so the loop must keep serving the timer until
    // then.
    if (ticks == 2 && write(pipeFds[1], "ab", 2) != 2) ADD_FAILURE();
  });
  app.Run();
  EXPECT_TRUE(app.Terminated());
  EXPECT_EQ(seen, "ab");
  // At least two, because the timer may tick again before the posted message is dispatched.
  EXPECT_GE(ticks, 2);
  app.RemoveTimer(timer);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST_F(ApplicationTest, AMessageFromAnotherThreadWakesTheLoop) {
  TApplication app;
  app.HookMainWindow([&](TMessage& m) {
    if (m.Msg != WM_USER + 2) return false;
    app.ExitCode = static_cast<int>(m.WParam);
    app.Terminate();
    return true;
  });
  const HWND target = app.Handle();
  // No timers are set, so Run waits in poll with no timeout, and only the message posted to the
  // queue descriptor can wake it.
  std::thread poster([target] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PostMessage(target, WM_USER + 2, 17, 0);
  });
  app.Run();
  poster.join();
  EXPECT_EQ(app.ExitCode, 17);
}

TEST_F(ApplicationTest, ExceptionsOfHandlersGoToTheHook) {
  TApplication app;
  std::string shown;
  app.OnException = [&](const void*, const std::exception& e) { shown = e.what(); };
  app.AddTimer(1, [] { throw Exception("Chyba časovače"); });
  // Up to 100 rounds of 2 ms give the 1 ms timer time to fall due and throw.
  for (int i = 0; i < 100 && shown.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    app.ProcessMessages();
  }
  EXPECT_EQ(shown, "Chyba časovače");
}

TEST_F(ApplicationTest, MinimizeRestoreAndBringToFront) {
  TApplication app;
  std::vector<std::string> calls;
  app.OnMinimize = [&] { calls.push_back("min"); };
  app.OnRestore = [&] { calls.push_back("restore"); };
  app.OnBringToFront = [&] { calls.push_back("front"); };
  app.Minimize();
  EXPECT_TRUE(IsIconic(app.Handle()));
  app.Restore();
  EXPECT_FALSE(IsIconic(app.Handle()));
  app.BringToFront();
  EXPECT_EQ(calls, (std::vector<std::string>{"min", "restore", "front"}));
  EXPECT_EQ(app.BringToFrontCount(), 1);
}

TEST_F(ApplicationTest, ForeignLoopSeesDescriptorsAndDeadlines) {
  TApplication app;
  EXPECT_FALSE(app.NextTimerDeadline());
  const auto before = std::chrono::steady_clock::now();
  app.AddTimer(50, [] {});
  ASSERT_TRUE(app.NextTimerDeadline());
  EXPECT_GE(*app.NextTimerDeadline(), before + std::chrono::milliseconds(50));
  const auto fds = app.PollDescriptors();
  ASSERT_FALSE(fds.empty());
  EXPECT_EQ(fds[0].fd, MessageQueueWaitDescriptor());
  // The timer is not yet due and no message is queued, so nothing is ready.
  EXPECT_FALSE(app.HasReadyWork());
  PostMessage(app.Handle(), WM_USER, 0, 0);
  EXPECT_TRUE(app.HasReadyWork());
  app.DispatchReady();
  // DispatchReady drained the posted message.
  EXPECT_FALSE(MessageQueueHasPending());
}

}  // namespace
