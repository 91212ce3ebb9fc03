#pragma once
// Objects that can copy their state to one another: `target.Assign(source)` asks the source to
// copy itself (`AssignTo`); a source that does not know the target raises EConvertError
// "Cannot assign a <source class> to a <target class>".

#include <string>

#include "platform/base/exceptions.h"
#include "platform/base/format.h"

class TPersistent {
 public:
  virtual ~TPersistent() = default;
  virtual std::string ClassName() const = 0;

  void Assign(const TPersistent& source) { source.AssignTo(*this); }

 protected:
  virtual void AssignTo(TPersistent& target) const { AssignError(target); }

  [[noreturn]] void AssignError(const TPersistent& target) const {
    throw EConvertError(Format("Cannot assign a %s to a %s", ClassName(), target.ClassName()));
  }
};
