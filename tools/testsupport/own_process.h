#pragma once
// A test that leaves its process in a state no later test of the process may meet (the Firebird
// client library shut down for the whole process) runs in a process of its own, also when the
// test program is run whole:
//
//   TEST_F(Fixture, Name) {
//     if (RanInOwnProcess()) return;
//     ...
//   }
//
// In the program run as usual, RanInOwnProcess runs this program again for the current test
// alone, reports here what the test reported there (a failure with the child's output, a skip
// with its reason) and answers true. In that child it answers false, and the test runs.
bool RanInOwnProcess();

// Whether this process is the child RanInOwnProcess started for the current test. A fixture's
// SetUp does its work only there when its tests run in their own processes.
bool InOwnTestProcess();
