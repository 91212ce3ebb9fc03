/*
 * Tests TOrderedPipeline<CountedJob>::Run, which takes a worker count, an in-flight limit, and
 * produce, work and consume callbacks. Produce fills a job and returns false to end the run, work
 * runs on the pipeline's threads, and consume receives jobs in production order, returning false
 * to stop. The tests check result order, the in-flight limit, reuse of job objects, how an
 * exception from work reaches the caller, and whether the calling thread takes part in the work.
 */
#include "compression/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Reset by RunCase and raised by every CountedJob constructor, so a count no higher than
// maxInFlight shows that job objects are reused.
std::atomic<int> gJobsMade{0};

struct CountedJob {
  CountedJob() { ++gJobsMade; }
  int value = 0;
  int result = 0;
};

struct PipelineCase {
  unsigned workers;
  size_t maxInFlight;
  int jobs;
};

// Runs `jobs` jobs whose work takes longer for early jobs, so that later ones finish first.
// Answers the results in the order consume saw them and the most jobs seen in flight.
std::vector<int> RunCase(const PipelineCase& c, size_t& mostInFlight) {
  gJobsMade = 0;
  int produced = 0;
  size_t inFlight = 0;
  mostInFlight = 0;
  std::vector<int> results;
  TOrderedPipeline<CountedJob>::Run(
      c.workers, c.maxInFlight,
      [&](CountedJob& job) {
        if (produced == c.jobs) return false;
        job.value = produced++;
        // Counts jobs produced but not yet consumed; the peak must stay within maxInFlight.
        mostInFlight = std::max(mostInFlight, ++inFlight);
        return true;
      },
      [&](CountedJob& job) {
        // Jobs 0, 4, 8 and so on sleep 2000 µs and the others 100 µs, so jobs 1 to 3 usually
        // finish before job 0 and consume has to wait to keep the order.
        std::this_thread::sleep_for(std::chrono::microseconds(job.value % 4 == 0 ? 2000 : 100));
        job.result = job.value * 3;
      },
      [&](CountedJob& job) {
        --inFlight;
        results.push_back(job.result);
        return true;
      });
  return results;
}

TEST(OrderedPipelineTest, ResultsInOrderWithinTheLimitOfJobsInFlight) {
  // Fields are workers, maxInFlight and jobs. The last case has zero jobs, so produce returns
  // false at once and the results must be empty.
  const PipelineCase cases[] = {{1, 1, 5}, {4, 1, 9}, {4, 2, 20}, {3, 5, 40}, {8, 16, 60}, {8, 3, 0}};
  for (const PipelineCase& c : cases) {
    size_t mostInFlight = 0;
    const std::vector<int> results = RunCase(c, mostInFlight);
    std::vector<int> expected;
    for (int i = 0; i < c.jobs; ++i) expected.push_back(i * 3);
    EXPECT_EQ(results, expected) << c.workers << " workers, " << c.maxInFlight << " in flight";
    EXPECT_LE(mostInFlight, c.maxInFlight) << c.workers << " workers";
    EXPECT_LE(gJobsMade.load(), static_cast<int>(c.maxInFlight)) << "job objects are reused, never more than the limit";
    // With at least 20 jobs and every fourth job slow, the limit is expected to be reached, for
    // example 2 in flight for {4, 2, 20}.
    if (c.jobs >= 20) {
      EXPECT_EQ(mostInFlight, c.maxInFlight) << "the limit is used when there is work";
    }
  }
}

TEST(OrderedPipelineTest, WorkErrorReachesTheCallerInItsTurnAndConsumeCanStop) {
  int consumed = 0;
  EXPECT_THROW(TOrderedPipeline<CountedJob>::Run(
                   4, 6,
                   [n = 0](CountedJob& job) mutable {
                     job.value = n++;
                     return job.value < 100;
                   },
                   [](CountedJob& job) {
                     // Jobs 0 to 6 are consumed before this throw reaches the caller, so consumed
                     // ends at 7.
                     if (job.value == 7) throw std::runtime_error("block 7");
                   },
                   [&](CountedJob&) { return ++consumed, true; }),
               std::runtime_error);
  EXPECT_EQ(consumed, 7) << "the jobs before the failing one are consumed, none after it";

  consumed = 0;
  TOrderedPipeline<CountedJob>::Run(
      4, 6,
      [n = 0](CountedJob& job) mutable {
        job.value = n++;
        return true;  // endless: only consume can end the run
      },
      [](CountedJob&) {}, [&](CountedJob&) { return ++consumed < 10; });
  EXPECT_EQ(consumed, 10);
}

// Both ways the results come in order; the calling thread takes jobs of its own only when
// asked to.
TEST(OrderedPipelineTest, TheCallerWorksOnlyWhenAsked) {
  for (bool callerWorks : {true, false}) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> onCaller{0};
    std::vector<int> results;
    int produced = 0;
    TOrderedPipeline<CountedJob>::Run(
        2, 8,
        [&](CountedJob& job) {
          if (produced == 40) return false;
          job.value = produced++;
          return true;
        },
        [&](CountedJob& job) {
          // Counts work done on the calling thread; this must stay 0 when callerWorks is false.
          if (std::this_thread::get_id() == caller) ++onCaller;
          std::this_thread::sleep_for(std::chrono::microseconds(500));
          job.result = job.value;
        },
        [&](CountedJob& job) {
          results.push_back(job.result);
          return true;
        },
        callerWorks);
    ASSERT_EQ(40u, results.size());
    for (int i = 0; i < 40; ++i) EXPECT_EQ(i, results[i]);
    if (callerWorks) EXPECT_GT(onCaller.load(), 0);
    else EXPECT_EQ(0, onCaller.load());
  }
}

}  // namespace
