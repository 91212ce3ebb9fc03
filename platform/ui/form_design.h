#pragma once
// Helpers for the code that builds a form's design: each component owned by the form, named as
// in the design, and placed in its parent control.

#include "platform/ui/controls.h"

// Names `component` and answers it.
template <typename T>
T* Named(T* component, const char* name) {
  component->SetName(name);
  return component;
}

// A new component of `owner`, named, inside `parent` unless it is null.
template <typename T>
T* Make(TComponent* owner, TWinControl* parent, const char* name) {
  T* component = Named(new T(owner), name);
  if (parent) component->SetParent(parent);
  return component;
}
