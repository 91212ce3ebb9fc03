/*
 * Exercises the progress threads by running a body given by each test in a worker thread, while
 * the test's own thread serves the synchronised work through WaitFor or CheckSynchronize. The
 * listener checks expect that serving thread to be the main thread. Listener records every
 * delivered report, together with whether it arrived in the main thread, and answers through a
 * replaceable function. BodyThread and OutsideBodyThread are created suspended, so NewThread
 * registers them and the test must call Start. The cases cover answers without a listener, the
 * kept fatal exception, the collapsing and ordering of buffered reports, a false answer that
 * sticks, loss of the connection and destruction of a running thread.
 */
#include "database/connection/ibdac_thread.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/base/exceptions.h"

namespace {

// One report as the listener received it; mainThread is IsMainThread() at delivery, so a test can
// check that reports reach the listener only in the main thread.
struct Seen {
  THDBProgressKind kind;
  THDBVariant data;
  std::string msg;
  bool mainThread;
};

class Listener : public THDBInterfacedObject, public IHDBProgress {
 public:
  Listener() : THDBInterfacedObject(false) {}
  bool IsAborted() override { return false; }
  bool ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) override {
    seen.push_back({AKind, AData, AMsg, IsMainThread()});
    // The return value is the answer the reporting thread gets back; by default every report is
    // answered true.
    return answer(AKind, AMsg);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& s : seen) texts.push_back(s.msg);
    return texts;
  }
  // Appended in delivery order, which the tests compare against the order in which the body
  // reported.
  std::vector<Seen> seen;
  std::function<bool(THDBProgressKind, const std::string&)> answer = [](THDBProgressKind, const std::string&) { return true; };
};

// A connection thread whose body is given by the test.
class BodyThread : public THIBDACConnectionThread {
 public:
  // Passes true as CreateSuspended, so AfterConstruction in NewThread registers the thread without
  // starting it; callers start it with Start.
  BodyThread(TIBCConnection* connection, IHDBProgress* progress, std::function<void(BodyThread&)> body)
      : THIBDACConnectionThread(true, connection, progress), body_(std::move(body)) {}
  // Joins before body_ is destroyed: the base destructors run after this class's members are gone,
  // so without StopAndJoin here a running body could call a destroyed std::function.
  ~BodyThread() override { StopAndJoin(); }
  using THIBDACBaseThread::Terminated;

 protected:
  // The body gets the thread itself, so it can report through ShowProgress and poll Terminated.
  void Execute() override { body_(*this); }

 private:
  std::function<void(BodyThread&)> body_;
};

// A progress thread whose body the test owns: with nothing of its own to stop, what stops it is
// the destructor of the progress thread itself.
class OutsideBodyThread : public THIBDACProgressThread {
 public:
  // Holds the body by reference, so the caller's std::function must outlive the thread; no
  // StopAndJoin is added here, which leaves the join to ~THIBDACProgressThread.
  OutsideBodyThread(IHDBProgress* progress, const std::function<void(OutsideBodyThread&)>& body)
      : THIBDACProgressThread(true, progress), body_(body) {}
  using THIBDACBaseThread::Terminated;

 protected:
  void Execute() override { body_(*this); }
  // Leaves FNotifyComponent empty: this thread has no connection to watch.
  void CreateNotifyComponent() override {}

 private:
  const std::function<void(OutsideBodyThread&)>& body_;
};

// Runs the body in a new thread while this (main) thread serves it; answers when it ended.
void RunBody(IHDBProgress* progress, std::function<void(BodyThread&)> body, TIBCConnection* connection = nullptr) {
  // NewThread runs AfterConstruction on the complete object; Start is still needed because
  // BodyThread is created suspended.
  auto thread = NewThread<BodyThread>(connection, progress, std::move(body));
  thread->Start();
  // WaitFor in the main thread keeps serving Synchronize, so the reports the body hands over are
  // delivered instead of blocking it; the thread is destroyed on return, after its body ended.
  thread->WaitFor();
}

TEST(ProgressThread, WithoutListenerEveryReportAnswersTrue) {
  std::vector<bool> answers;
  // With no listener, both a buffered kind (pkMsg) and an immediate one (pkError) answer true, and
  // IsAborted stays false.
  RunBody(nullptr, [&](BodyThread& t) {
    answers.push_back(t.ShowProgress(THDBProgressKind::pkMsg, int32_t{1}, "a"));
    answers.push_back(t.ShowProgress(THDBProgressKind::pkError, {}, "b"));
    answers.push_back(!t.IsAborted());
  });
  EXPECT_EQ(answers, std::vector<bool>(3, true));
}

TEST(ProgressThread, AnExceptionThatEndsTheBodyIsKeptForTheOwner) {
  // Runs one body to its end and gives the exception it left, read after WaitFor as FatalException
  // requires.
  const auto ended = [](std::function<void(BodyThread&)> body) {
    auto thread = NewThread<BodyThread>(nullptr, nullptr, std::move(body));
    thread->Start();
    thread->WaitFor();
    EXPECT_TRUE(thread->Finished());
    return thread->FatalException();
  };
  EXPECT_EQ(ended([](BodyThread&) {}), nullptr);
  const std::exception_ptr failure = ended([](BodyThread&) { throw Exception("Záloha selhala"); });
  ASSERT_NE(failure, nullptr);
  try {
    std::rethrow_exception(failure);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Záloha selhala");
  }
  // An exception not derived from Exception, here an int, is kept as well.
  EXPECT_NE(ended([](BodyThread&) { throw 7; }), nullptr);
}

TEST(ProgressThread, EqualProgressReportsCollapseWhileTheyWait) {
  Listener listener;
  RunBody(&listener, [](BodyThread& t) {
    t.ShowProgress(THDBProgressKind::pkError, {}, "start");  // delivers now: the 500 ms start here
    // Same kind, data and text: each new pkProgress is discarded against the last waiting one, so
    // with no hand-over inside the 500 ms a single "p" reaches the listener.
    for (int i = 0; i < 10; ++i) t.ShowProgress(THDBProgressKind::pkProgress, int64_t{5}, "p");
    // pkMsg reports never collapse, so all ten arrive.
    for (int i = 0; i < 10; ++i) t.ShowProgress(THDBProgressKind::pkMsg, int32_t{0}, "m");
    // pkDone is handed over at once, after the waiting buffer, which puts "end" last.
    t.ShowProgress(THDBProgressKind::pkDone, {}, "end");
  });
  std::vector<std::string> expected = {"start", "p"};
  for (int i = 0; i < 10; ++i) expected.push_back("m");
  expected.push_back("end");
  EXPECT_EQ(listener.Texts(), expected);
  for (const auto& s : listener.seen) EXPECT_TRUE(s.mainThread) << s.msg;
}

TEST(ProgressThread, AnErrorReportComesAfterTheBufferAndGetsItsOwnAnswer) {
  Listener listener;
  // Answers false only to pkError, so a false coming back can only be the error's own answer.
  listener.answer = [](THDBProgressKind kind, const std::string&) { return kind != THDBProgressKind::pkError; };
  bool errorAnswer = true;
  RunBody(&listener, [&](BodyThread& t) {
    t.ShowProgress(THDBProgressKind::pkMsg, int32_t{0}, "one");
    t.ShowProgress(THDBProgressKind::pkMsg, int32_t{0}, "two");
    errorAnswer = t.ShowProgress(THDBProgressKind::pkError, {}, "boom");
  });
  // Both buffered messages are delivered before the error, which comes last.
  EXPECT_EQ(listener.Texts().back(), "boom");
  EXPECT_EQ(listener.Texts().size(), 3u);
  EXPECT_FALSE(errorAnswer);
}

TEST(ProgressThread, AFalseAnswerToABufferedMessageAborts) {
  Listener listener;
  listener.answer = [](THDBProgressKind, const std::string& msg) { return msg != "stop"; };
  bool nextAnswer = true;
  bool aborted = false;
  RunBody(&listener, [&](BodyThread& t) {
    t.ShowProgress(THDBProgressKind::pkMsg, int32_t{0}, "stop");
    t.SendMsgBuffer(0);  // hand the buffer over now
    // The false answer to "stop" sticks: this later report returns false and IsAborted turns true,
    // although the listener would answer "more" with true.
    nextAnswer = t.ShowProgress(THDBProgressKind::pkMsg, int32_t{0}, "more");
    aborted = t.IsAborted();
  });
  EXPECT_FALSE(nextAnswer);
  EXPECT_TRUE(aborted);
}

TEST(ProgressThread, AReportInTheMainThreadDeliversTheBufferFirst) {
  Listener listener;
  auto thread = NewThread<BodyThread>(nullptr, &listener, [](BodyThread& t) {
    // Only buffered: nothing hands it over within 500 ms, so "buffered" is still waiting when the
    // body ends.
    t.ShowProgress(THDBProgressKind::pkMsg, int32_t{0}, "buffered");
  });
  thread->Start();
  while (!thread->Finished()) CheckSynchronize(5);
  // A report from the main thread delivers the waiting buffer before itself, so "buffered"
  // precedes "direct".
  thread->ShowProgress(THDBProgressKind::pkMsg, int32_t{0}, "direct");
  thread->WaitFor();
  ASSERT_EQ(listener.Texts(), (std::vector<std::string>{"buffered", "direct"}));
}

TEST(ConnectionThread, FreeingTheConnectionTerminatesTheThreadAndClearsIt) {
  auto connection = std::make_unique<TIBCConnection>("Watched");
  std::atomic<bool> sawTerminate{false};
  // The notify component that AfterConstruction created for this connection thread watches the
  // connection.
  auto thread = NewThread<BodyThread>(connection.get(), nullptr, [&](BodyThread& t) {
    while (!t.Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sawTerminate = true;
  });
  thread->Start();
  EXPECT_EQ(thread->Connection(), connection.get());
  // The threads of earlier tests are already destroyed, so this one is the only entry.
  EXPECT_EQ(THIBDACBaseThread::ThreadList().size(), 1u);
  // Freeing the watched connection terminates the thread, which the polling body notices, and
  // clears its Connection().
  connection.reset();
  thread->WaitFor();
  EXPECT_TRUE(sawTerminate);
  EXPECT_EQ(thread->Connection(), nullptr);
  thread.reset();
  // Destruction removes the thread from the list.
  EXPECT_TRUE(THIBDACBaseThread::ThreadList().empty());
}

TEST(ConnectionThread, DestroyingARunningThreadStopsItBeforeItsBufferGoes) {
  Listener listener;
  std::atomic<int> reports{0};
  std::atomic<bool> bodyReturned{false};
  const std::function<void(OutsideBodyThread&)> body = [&](OutsideBodyThread& t) {
    while (!t.Terminated()) {
      // Each report carries a new number, so none equals the last waiting one and nothing
      // collapses.
      t.ShowProgress(THDBProgressKind::pkProgress, int64_t{reports++}, "busy");
    }
    bodyReturned = true;
  };
  auto thread = NewThread<OutsideBodyThread>(&listener, body);
  thread->Start();
  while (reports.load() < 100) CheckSynchronize(1);
  thread.reset();  // joins while the body is still reporting into the buffer
  // Snapshots taken right after destruction; if the body were still running, the counts would keep
  // moving during the wait below.
  const bool returnedWithTheObject = bodyReturned.load();
  const int made = reports.load();
  const size_t delivered = listener.seen.size();
  EXPECT_TRUE(returnedWithTheObject) << "the object went while its body ran";
  // A body that outlived its object shows whatever it reported after it once it has returned.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!bodyReturned.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  // Equal counts mean no report was made, and none delivered, after the destructor returned.
  EXPECT_EQ(reports.load(), made) << "the body ended with the object";
  EXPECT_EQ(listener.seen.size(), delivered);
  // Each delivery is one report that was made, so delivered cannot exceed made.
  EXPECT_LE(delivered, static_cast<size_t>(made));
}

TEST(ProgressMessage, EqualityByKindDataAndText) {
  const THDBVariant five32{int32_t{5}};
  const THDBVariant five64{int64_t{5}};
  const std::string x = "x";
  const std::string y = "y";
  // IsEqual compares numbers by value, so an int32 5 equals an int64 5; a different text or kind,
  // or a null pointer, is unequal.
  const THIBDACProgressMsg a(THDBProgressKind::pkProgress, five32, x);
  const THIBDACProgressMsg sameValue(THDBProgressKind::pkProgress, five64, x);
  const THIBDACProgressMsg otherText(THDBProgressKind::pkProgress, five32, y);
  const THIBDACProgressMsg otherKind(THDBProgressKind::pkMsg, five32, x);
  EXPECT_TRUE(a.IsEqual(&sameValue));
  EXPECT_FALSE(a.IsEqual(&otherText));
  EXPECT_FALSE(a.IsEqual(&otherKind));
  EXPECT_FALSE(a.IsEqual(nullptr));
}

}  // namespace
