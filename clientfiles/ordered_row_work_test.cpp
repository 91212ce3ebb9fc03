#include "clientfiles/ordered_row_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// Works that end in any order still finish in the order of the rows, and do run side by side.
TEST(OrderedRowWork, FinishesInRowOrderWhileWorkRunsSideBySide) {
  std::atomic<int> running{0}, mostAtOnce{0};
  std::vector<int> finished;
  std::mt19937 random(1);
  {
    TOrderedRowWork rows(4, 1 << 20, 16);
    for (int i = 0; i < 60; ++i) {
      const int sleepUs = static_cast<int>(random() % 3000);
      rows.Add(
          [&, sleepUs] {
            const int now = ++running;
            int seen = mostAtOnce.load();
            while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(sleepUs));
            --running;
          },
          [&, i](std::exception_ptr error) {
            EXPECT_FALSE(error);
            finished.push_back(i);
          },
          1);
      if (i % 10 == 0) rows.Add({}, [&, i](std::exception_ptr) { finished.push_back(1000 + i); }, 0);
    }
    rows.FinishAll();
    EXPECT_TRUE(rows.Empty());
  }
  std::vector<int> expected;
  for (int i = 0; i < 60; ++i) {
    expected.push_back(i);
    if (i % 10 == 0) expected.push_back(1000 + i);
  }
  EXPECT_EQ(finished, expected);
  EXPECT_GT(mostAtOnce.load(), 1);
}

// The first finish that throws ends the sequence: later finishes never run, no work is left
// running, and FinishAll does nothing more.
TEST(OrderedRowWork, FirstFailedFinishAbandonsTheRowsAfterIt) {
  for (unsigned workers : {0u, 3u}) {
    SCOPED_TRACE(workers);
    std::atomic<int> running{0};
    std::vector<int> finished;
    TOrderedRowWork rows(workers, 1 << 20, 8);
    auto add = [&](int i) {
      rows.Add(
          [&, i] {
            ++running;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            --running;
            if (i == 5) throw std::runtime_error("row 5");
          },
          [&, i](std::exception_ptr error) {
            finished.push_back(i);
            if (error) std::rethrow_exception(error);
          },
          1);
    };
    std::string message;
    try {
      for (int i = 0; i < 40; ++i) add(i);
      rows.FinishAll();
    } catch (const std::runtime_error& e) {
      message = e.what();
      EXPECT_EQ(running.load(), 0);
    }
    EXPECT_EQ(message, "row 5");
    EXPECT_EQ(finished, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(rows.Failed());
    rows.FinishAll();
    add(99);
    EXPECT_EQ(finished.size(), 6u);
  }
}

// Rows in flight never hold more than the budget; a row larger than the budget runs alone.
TEST(OrderedRowWork, RowsInFlightStayWithinTheBudget) {
  int64_t inFlight = 0, most = 0;
  bool aloneWhenLarge = true;
  {
    TOrderedRowWork rows(4, 100, 64);
    for (int i = 0; i < 40; ++i) {
      const int64_t bytes = i == 20 ? 150 : 30;
      inFlight += bytes;  // the row counts from the call until its finish
      rows.Add([] { std::this_thread::sleep_for(std::chrono::microseconds(200)); },
               [&, bytes](std::exception_ptr) { inFlight -= bytes; }, static_cast<uint64_t>(bytes));
      if (bytes > 100)
        aloneWhenLarge = aloneWhenLarge && (inFlight == bytes || inFlight == 0);
      else
        most = std::max(most, inFlight);
    }
    rows.FinishAll();
  }
  EXPECT_LE(most, 100);
  EXPECT_TRUE(aloneWhenLarge);
  EXPECT_EQ(inFlight, 0);
}

}  // namespace
