// Files read by name: a folder is refused rather than read as an empty file,
// and the UTF-8 byte-order mark that some editors put at the start of a text
// file is passed over, being no part of the text.
#pragma once
#include <cstddef>
#include <cstdio>

// The mark: the bytes EF BB BF.
constexpr size_t BYTE_ORDER_MARK_SIZE = 3;
bool starts_with_byte_order_mark(const char* text, size_t n);

// Opens name for reading (binary: no translation on any system). Null when it
// cannot be opened, with errno EISDIR for a folder. With text set, a mark at
// the start of a plain file is passed over (the stream starts after it); a
// binary file is read from its first byte.
FILE* open_for_reading(const char* name, bool text = true);
bool is_folder(const char* name);
// The last word of a refusal to open name: "(it is a folder)" for a folder,
// else null (no word).
const char* folder_note(const char* name);
