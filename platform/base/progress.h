#pragma once
// The progress callback that every long operation reports to, and its report kinds.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "platform/base/interfaced_object.h"

// Empty, a Boolean, a 32- or 64-bit integer or a text.
using THDBVariant = std::variant<std::monostate, bool, int32_t, int64_t, std::string>;

enum class THDBProgressKind : uint8_t {
  pkMsg = 0,             // AData: the sender's choice; AMsg: a message line
  pkProgress = 1,        // AData: the progress value (compressors: the percentage, int64_t)
  pkMsgProgress = 2,     // a message and a progress value at once
  pkShowProgressBar = 3,
  pkError = 4,           // AMsg: an error text for the listener to report
  pkDone = 5,
  pkPrepareDestSQL = 6,
  pkGetCanAbort = 7,
  pkSetCanAbort = 8,     // AData: bool, whether the running operation can be cancelled
};

// pkMsg, pkProgress and pkMsgProgress: the kinds whose false answer asks to cancel.
inline bool IsCancellableProgressKind(THDBProgressKind kind) {
  return kind < THDBProgressKind::pkShowProgressBar;
}

class IHDBProgress : public virtual IInterface {
 public:
  // Whether the listener wants the running work to stop.
  virtual bool IsAborted() = 0;
  // One report; true means go on. For the cancellable kinds, false asks to cancel.
  virtual bool ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) = 0;
};

using IHDBProgressPtr = TInterfacePtr<IHDBProgress>;

// A progress callback bound to an object; the answer means what ShowProgress's answer means.
using THDBProgressEvent =
    std::function<bool(IHDBProgress* Sender, THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg)>;

// When the listener is assigned: ShowProgress(pkSetCanAbort, AValue, ""), the answer ignored.
void CBSetCanAbort(IHDBProgress* AProgress, bool AValue);
// The listener's answer, or true without a listener.
bool CBShowProgress(IHDBProgress* AProgress, THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg);
