// The C library's writing functions as scripts call them: each checks its
// count against the room at its destination first (checked_writes.cpp).
#pragma once

class cs_engine;
// Binds the checked versions in place of the C library's; call before compile.
void bind_checked_writes(cs_engine& e);
// Their names, null-ended (the prelude records the line of each call).
const char* const* checked_write_names();
