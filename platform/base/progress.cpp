/*
 * Null-tolerant wrappers over IHDBProgress::ShowProgress, so that callers may hold no listener at
 * all.
 */
#include "platform/base/progress.h"

void CBSetCanAbort(IHDBProgress* AProgress, bool AValue) {
  if (AProgress) AProgress->ShowProgress(THDBProgressKind::pkSetCanAbort, AValue, std::string());
}

bool CBShowProgress(IHDBProgress* AProgress, THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) {
  if (!AProgress) return true;
  return AProgress->ShowProgress(AKind, AData, AMsg);
}
