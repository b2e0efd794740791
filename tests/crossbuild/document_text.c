/* SPDX-License-Identifier: Apache-2.0 */
#include "document_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Both functions work by plain string search. Masking edits the document in place, which is
   possible because the one-character replacement is no longer than a non-empty text. Decoding
   takes the first DATA element and returns a malloc'd buffer, or null if a character outside the
   alphabet turns up. */
int document_mask_element(char* document, const char* name) {
    char open[32];
    char close[32];
    snprintf(open, sizeof open, "<%s", name);
    snprintf(close, sizeof close, "</%s>", name);
    int found = 0;
    for (char* at = strstr(document, open); at != NULL; at = strstr(at + 1, open)) {
        char* text = strchr(at, '>');
        char* end = text != NULL ? strstr(text, close) : NULL;
        if (text == NULL || end == NULL || text[-1] == '/') {
            continue;
        }
        ++text;
        /* An empty element has no byte to give to '#', so it is left alone but still counts as
           found. */
        if (end > text) {
            *text = '#';
            memmove(text + 1, end, strlen(end) + 1);
        }
        found = 1;
    }
    return found;
}

uint8_t* document_data_bytes(const char* document, uint32_t* size_out) {
    const char* data = strstr(document, "<DATA");
    const char* text = data != NULL ? strchr(data, '>') : NULL;
    const char* end = text != NULL ? strstr(text, "</DATA>") : NULL;
    if (end == NULL) {
        return NULL;
    }
    ++text;
    /* Room for 3 bytes per 4 characters, plus 3 for a tail the division drops: 7 characters give 5
       bytes, and 6 are reserved. */
    uint8_t* bytes = (uint8_t*)malloc((size_t)(end - text) / 4 * 3 + 3);
    if (bytes == NULL) {
        return NULL;
    }
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint32_t accumulator = 0;
    int bits = 0;
    uint32_t size = 0;
    for (const char* p = text; p < end && *p != '='; ++p) {
        const char* digit = strchr(kAlphabet, *p);
        if (digit == NULL || *p == '\0') {
            free(bytes);
            return NULL;
        }
        accumulator = (accumulator << 6) | (uint32_t)(digit - kAlphabet);
        bits += 6;
        /* For "TW", 19 and 22 make 1238 in 12 bits; shifting by 4 yields 77 ('M'). */
        if (bits >= 8) {
            bits -= 8;
            bytes[size++] = (uint8_t)(accumulator >> bits);
        }
    }
    *size_out = size;
    return bytes;
}
