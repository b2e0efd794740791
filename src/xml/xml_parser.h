// SPDX-License-Identifier: Apache-2.0
// The parser: configuration text into an XmlNode tree.
//
// Accepted: an optional leading "<?xml ...?>" declaration, then one root
// element with nested elements, double-quoted (or bare name-character)
// attribute values and texts; the five predefined entities and numeric
// character references are decoded in texts and values. Comments, CDATA,
// document types, other processing instructions and single-quoted values are
// refused. Bytes after the root element are never examined.
//
// Limits, so that outside input cannot exhaust the stack or make the parse
// quadratic: at most XML_MAX_DEPTH open elements and XML_MAX_ATTRIBUTES
// attributes in one start tag (more is XML_LIMIT_EXCEEDED: the text may be
// well formed, so its reader can tell the host), and at most
// UINT32_MAX bytes of input (more is XML_BAD_ARGUMENT).
#pragma once

#include <cstddef>

#include "xml/xml_node.h"
#include "xml/xml_result.h"
#include "xml/xml_tokenizer.h"

inline constexpr size_t XML_MAX_DEPTH = 256;
inline constexpr size_t XML_MAX_ATTRIBUTES = 256;

enum XmlEvent : int {
    EVENT_ELEMENT_START = 0,  // first: the element name
    EVENT_ATTRIBUTE = 1,      // first: the name; second: the raw value (possibly empty)
    EVENT_TEXT = 2,           // first: one raw text run
    EVENT_ELEMENT_END = 3,    // first: the element name
};

// Receives the parse events; texts point into the input and are not decoded.
// A non-zero result ends the parse with that result.
using XmlEventHandler = XmlResult (*)(XmlEvent event, void* context, const char* first,
                                      size_t first_length, const char* second,
                                      size_t second_length);

// xml_parse_n with the length counted up to the terminating zero. A null text
// gives XML_BAD_ARGUMENT and leaves root_out unchanged.
XmlResult xml_parse(const char* text, XmlNode** root_out);

// Parses `length` bytes. On success root_out receives the root element, which
// the caller releases with xml_node_destroy; on any failure it receives null
// and nothing stays allocated. XML_BAD_ARGUMENT for a null text, a length of
// 0 or above UINT32_MAX, or a null root_out.
XmlResult xml_parse_n(const char* text, size_t length, XmlNode** root_out);

// The grammar alone: reports the document's events to `handler`.
XmlResult xml_parse_events(const char* text, size_t length, XmlEventHandler handler, void* context);

// Reads the optional declaration, leaving the tokenizer at the root's "<".
// XML_SYNTAX_ERROR for input that is only white space, does not start with
// "<", or has a malformed declaration.
XmlResult xml_read_prolog(XmlTokenizer* tokenizer);
