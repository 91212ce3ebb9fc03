#pragma once
// Script-engine bindings of the connection extensions: the access layer's connection, dataset,
// option and parameter classes for Pascal scripts, with most operations of TIBCConnectionHelper
// on the connection class ("database.TableExists('X')").
//
// TfsIBDACFunctions is the engine module that registers everything once, in the global unit,
// and answers every call of a registered method and every read or write of a registered
// property. fsIBDACRTTIInitialize lists it with the engine's module classes (once); placing a
// TfsIBDACRTTI component does the same.
//
// Objects reach these callbacks as checked handles (never as addresses); privilege sets travel
// as integers (bit n is the privilege of ordinal n), object kinds as their ordinals.
// A host hands a TIBCTable object only as a TIBCTable (platform/fb/table_dataset.h), a
// TIBCStoredProc only as a TIBCStoredProc. Lock and Unlock raise: a Firebird row lock lasts until
// its transaction ends and cannot be given back by itself.

#include <string>

#include "platform/script/script.h"

class TfsIBDACFunctions : public TfsRTTIModule {
 public:
  explicit TfsIBDACFunctions(TfsScript* script);

  static ScriptValue CallMethod(void* instance, const TfsClassInfo* cls, const std::string& methodName, TfsArgs& args);
  static ScriptValue GetProp(void* instance, const TfsClassInfo* cls, const std::string& propName, TfsArgs& index);
  static void SetProp(void* instance, const TfsClassInfo* cls, const std::string& propName, TfsArgs& index,
                      const ScriptValue& value);
};

void fsIBDACRTTIInitialize();

// The component that brings the bindings into a program.
class TfsIBDACRTTI {
 public:
  TfsIBDACRTTI() { fsIBDACRTTIInitialize(); }
};
