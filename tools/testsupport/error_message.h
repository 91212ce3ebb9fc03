#pragma once
// The message of the exception an action throws, for tests that compare error texts:
//   EXPECT_EQ(MessageOf([&] { parser.Parse("x"); }), "Neplatný znak");

#include <exception>
#include <functional>
#include <string>

// What MessageOf gives when the action throws nothing; no message of the system reads so.
inline constexpr char kNoError[] = "(no error)";

// The what() of the std::exception (or a derived class) that `action` throws, or kNoError.
// Anything else thrown passes through.
std::string MessageOf(const std::function<void()>& action);

// The same for the class E (and classes derived from it) only: an exception of another class
// passes through and fails the test.
template <typename E>
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& error) {
    return error.what();
  }
  return kNoError;
}
