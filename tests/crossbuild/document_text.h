/* SPDX-License-Identifier: Apache-2.0 */
/* Plain-text work on result documents for document_host, without an XML
 * library: masking an element's text and decoding the Base64 DATA. */
#ifndef BRIVELSTONE_DOCUMENT_TEXT_H
#define BRIVELSTONE_DOCUMENT_TEXT_H

#include <stdint.h>

/* Replaces the text of every <NAME ...>text</NAME> in `document` by '#';
 * returns 0 when the document has no such element. */
int document_mask_element(char* document, const char* name);

/* The bytes of the Base64 DATA text of `document` (release with free) and
 * their count; null when there is none. */
uint8_t* document_data_bytes(const char* document, uint32_t* size_out);

#endif
