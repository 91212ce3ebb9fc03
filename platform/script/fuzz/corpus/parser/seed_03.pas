begin { one } (* two *) // three
 Emit(1) end.