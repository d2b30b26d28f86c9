#pragma once
// Writing of feature columns into a stage's text area.

namespace etts {

// Copies src with its NUL to the cursor p, moves p behind the NUL and returns where the copy
// starts. The caller's text area must hold it.
char* col_cpy(char*& p, const char* src);
// The same with num in decimal.
char* col_cpy(char*& p, int num);

}  // namespace etts
