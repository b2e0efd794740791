// SPDX-License-Identifier: Apache-2.0
// The writer: a tree as XML text with the module's fixed layout.
//
// The bytes are part of the module's interface (the host receives the result
// document unchanged), so the layout is exact: two blanks of indentation per
// level, "\n" line breaks, start and end tags even for empty elements, and
// element texts and attribute values escaped by context. Names are written as
// stored; texts pass through byte for byte.
//
// The streaming layer hands every piece to an XmlSink; the text-building sink
// collects them in a TextBuffer.
#pragma once

#include <cstddef>

#include "xml/xml_node.h"

// "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", 39 bytes.
extern const char XML_DECLARATION[];

enum XmlSinkKind : int {
    SINK_BEGIN = 0,  // output starts; no data
    SINK_TEXT = 1,   // data is a zero-terminated text; length is ignored
    SINK_BYTES = 2,  // data holds `length` bytes
    SINK_END = 3,    // output ends; no data
};

using XmlSink = void (*)(XmlSinkKind kind, void* context, const char* data, size_t length);

// Where element texts and attribute values are written.
enum XmlEscapeContext : int {
    ESCAPE_TEXT = 0,       // "<" and "&" replaced
    ESCAPE_ATTRIBUTE = 1,  // "<", "&", the double quote and the apostrophe replaced
};

// The context of text_buffer_sink. Start from TextBuffer{} and
// text_buffer_init (or use xml_write_text, which does everything).
struct TextBuffer {
    char* data;        // owned storage, or null
    size_t used;       // bytes written into data
    size_t capacity;   // bytes of storage held
    size_t grow_step;  // least number of bytes by which the storage grows
    bool failed;       // storage ran out; data has been released
};

inline constexpr size_t TEXT_BUFFER_GROW_STEP = 128;

void text_buffer_init(TextBuffer* buffer);

// Appends `length` bytes. Does nothing for a null buffer, null data, a length
// of 0 or a buffer that has failed. The storage grows geometrically (at least
// doubling, at least grow_step bytes), so building a large text is linear.
// When it cannot grow, the storage is released and `failed` is set.
void text_buffer_append(TextBuffer* buffer, const char* data, size_t length);

// Releases the storage (for a buffer whose text is not handed out).
void text_buffer_release(TextBuffer* buffer);

// The sink behind xml_write_text: SINK_TEXT and SINK_BYTES append, SINK_END
// appends the terminating zero, SINK_BEGIN does nothing. `context` is a
// TextBuffer.
void text_buffer_sink(XmlSinkKind kind, void* context, const char* data, size_t length);

// Streams the document to `sink`: SINK_BEGIN, the declaration (when
// `declaration` is non-zero) followed by a line break (when `line_breaks` is
// non-zero), the root element at depth 0, SINK_END. A null root or sink makes
// no call at all. The tree is walked without recursion.
void xml_write(const XmlNode* root, XmlSink sink, void* sink_context, int declaration, int indent,
               int line_breaks);

// Sends `text` up to its zero with the replacements of `context`; bytes not
// replaced go as SINK_BYTES runs.
void xml_write_escaped(XmlSink sink, void* sink_context, const char* text,
                       XmlEscapeContext context);

// The document as a new zero-terminated text in storage of exactly its
// length + 1 bytes (release with mem_free). Null for a null root or when
// storage runs out; nothing stays allocated then.
char* xml_write_text_ex(const XmlNode* root, int declaration, int indent, int line_breaks);

// xml_write_text_ex with indentation and line breaks on.
char* xml_write_text(const XmlNode* root, int declaration);
