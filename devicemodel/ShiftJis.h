#pragma once

#include <string>

// Converts between UTF-8 and Shift-JIS (the Windows code page, with its NEC and IBM extensions).
// fromShiftJis true reads Shift-JIS and gives UTF-8; false reads UTF-8 and gives Shift-JIS.
// An empty text gives "", a text that is not valid in the source encoding comes back unchanged,
// and a text holding a character that the target cannot represent gives "".
// Safe on any thread: each thread keeps its own converter handles.
std::string convertShiftJis(const std::string& text, bool fromShiftJis);
