// Byte-text helpers of the platform layer.
#pragma once

// Compares two NUL-terminated texts with the ASCII letters A-Z and a-z taken
// as equal; every other byte compares as it is. Returns <0, 0 or >0 like
// strcmp on the folded bytes. Neither argument may be null.
int text_compare_ascii_nocase(const char* a, const char* b);
