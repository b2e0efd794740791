// SPDX-License-Identifier: Apache-2.0
// Byte-text helpers of the platform layer.
#pragma once

// Compares two NUL-terminated texts with the ASCII letters A-Z and a-z taken
// as equal; every other byte compares as it is. Returns <0, 0 or >0 like
// strcmp on the folded bytes. Neither argument may be null.
int text_compare_ascii_nocase(const char* a, const char* b);

// The system's case-insensitive comparison where the module has one to honour:
// lstrcmpiA on Windows (which folds by the user's locale), elsewhere the ASCII
// comparison above. For texts that hosts compare that way, such as interface
// names. Neither argument may be null.
int text_compare_system_nocase(const char* a, const char* b);
