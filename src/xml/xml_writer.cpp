// SPDX-License-Identifier: Apache-2.0
#include "xml/xml_writer.h"

#include <cstring>

#include "platform/memory.h"

// Turns a node tree into XML text by pushing small pieces through a sink callback, so the tree
// walk does not depend on where the bytes go. xml_write brackets the output with SINK_BEGIN and
// SINK_END, writing an element's start on the way down and its end on the way back up. For a text
// result, text_buffer_sink gathers the pieces in a TextBuffer, and xml_write_text_ex trims the
// block and hands it out. Sinks return nothing, so running out of storage does not stop the walk:
// later pieces are dropped and the caller must look at `failed` afterwards.
const char XML_DECLARATION[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

namespace {

constexpr char kLineBreak[] = "\n";
constexpr size_t kIndentUnitBytes = 2;
// Blanks sent in one piece while indenting deep levels.
constexpr char kBlanks[] = "                                                                ";
// sizeof also counts the terminating zero, which must not go out as one of the blanks.
constexpr size_t kBlankCount = sizeof kBlanks - 1;

// Shared by the put_ functions below, so one xml_write call keeps the same sink, context and
// switches throughout.
struct WriteLayout {
    XmlSink sink;
    void* context;
    bool indent;
    bool line_breaks;
};

// The length is passed as 0 because a SINK_TEXT sink measures the text itself. `text` must
// therefore end in a zero; part of a longer text has to go as SINK_BYTES.
void put_text(const WriteLayout& out, const char* text) {
    out.sink(SINK_TEXT, out.context, text, 0);
}

void put_line_break(const WriteLayout& out) {
    if (out.line_breaks) {
        put_text(out, kLineBreak);
    }
}

void put_indent(const WriteLayout& out, size_t depth) {
    if (!out.indent) {
        return;
    }
    // One indentation unit per level, sent in pieces of at most kBlankCount
    // bytes, so that any depth works without computing depth * 2 at once.
    for (size_t level = 0; level < depth;) {
        size_t levels = depth - level;
        if (levels > kBlankCount / kIndentUnitBytes) {
            levels = kBlankCount / kIndentUnitBytes;
        }
        out.sink(SINK_BYTES, out.context, kBlanks, levels * kIndentUnitBytes);
        // Counts levels, not bytes. The last piece may be shorter and brings `level` exactly to
        // `depth`, which ends the loop.
        level += levels;
    }
}

// The start tag, and the text of an element with children on its own line.
void put_element_start(const WriteLayout& out, const XmlNode* node, size_t depth) {
    put_indent(out, depth);
    put_text(out, "<");
    put_text(out, node->name);
    for (const XmlAttribute* attribute = node->attributes; attribute != nullptr;
         attribute = attribute->next_attribute) {
        put_text(out, " ");
        put_text(out, attribute->name);
        put_text(out, "=\"");
        xml_write_escaped(out.sink, out.context, attribute->value, ESCAPE_ATTRIBUTE);
        put_text(out, "\"");
    }
    put_text(out, ">");
    // Only children open a new line. Without them the text and the end tag stay on the start tag's
    // line, so the layout adds no white space to the element's text.
    if (node->first_child != nullptr) {
        put_line_break(out);
        if (node->text != nullptr) {
            put_indent(out, depth + 1);
            xml_write_escaped(out.sink, out.context, node->text, ESCAPE_TEXT);
            put_line_break(out);
        }
    } else if (node->text != nullptr) {
        xml_write_escaped(out.sink, out.context, node->text, ESCAPE_TEXT);
    }
}

// Has to agree with put_element_start: the end tag is indented only when children have left the
// output at the start of a line. The line break follows in both cases, so with line breaks on the
// document ends in one after the root.
void put_element_end(const WriteLayout& out, const XmlNode* node, size_t depth) {
    if (node->first_child != nullptr) {
        put_indent(out, depth);
    }
    put_text(out, "</");
    put_text(out, node->name);
    put_text(out, ">");
    put_line_break(out);
}

// The element and its subtree, depth first in child order, climbing back
// through the parent links instead of recursing.
void put_element(const WriteLayout& out, const XmlNode* root) {
    const XmlNode* node = root;
    size_t depth = 0;
    for (;;) {
        put_element_start(out, node, depth);
        if (node->first_child != nullptr) {
            node = node->first_child;
            ++depth;
            continue;
        }
        // Ends the current element and then each parent whose last child it was. For a root with
        // children b and c, where b holds d, the order is: start root, b, d; end d, b; start c;
        // end c, root.
        for (;;) {
            put_element_end(out, node, depth);
            // Tested before next_sibling, so writing a subtree does not run on into the siblings
            // of its root.
            if (node == root) {
                return;
            }
            if (node->next_sibling != nullptr) {
                node = node->next_sibling;
                break;
            }
            node = node->parent;
            --depth;
            if (node == nullptr) {
                return;  // links broken by hand: stop rather than run off
            }
        }
    }
}

}  // namespace

// Overwrites the fields without releasing anything, so a buffer that already holds storage must go
// through text_buffer_release first.
void text_buffer_init(TextBuffer* buffer) {
    if (buffer != nullptr) {
        *buffer = TextBuffer{nullptr, 0, 0, TEXT_BUFFER_GROW_STEP, false};
    }
}

// Clearing the fields keeps a later call from using the freed block. `failed` is left as it is, so
// releasing a failed buffer does not make it accept data again.
void text_buffer_release(TextBuffer* buffer) {
    if (buffer != nullptr) {
        mem_free(buffer->data);
        buffer->data = nullptr;
        buffer->used = 0;
        buffer->capacity = 0;
    }
}

void text_buffer_append(TextBuffer* buffer, const char* data, size_t length) {
    if (buffer == nullptr || data == nullptr || length == 0 || buffer->failed) {
        return;
    }
    // `used` never exceeds `capacity`, so the subtraction cannot wrap, whereas used + length
    // could.
    if (buffer->capacity - buffer->used < length) {
        if (length > SIZE_MAX - buffer->used) {
            text_buffer_release(buffer);
            buffer->failed = true;
            return;
        }
        const size_t needed = buffer->used + length;
        // Grow by at least the current capacity (doubling) and at least
        // grow_step bytes: a multi-megabyte text then costs a logarithmic
        // number of copies instead of one per grow_step bytes.
        size_t step = buffer->capacity > buffer->grow_step ? buffer->capacity : buffer->grow_step;
        // Where adding the step would overflow, the exact need is taken. With a grow_step of 128,
        // 39 bytes appended to an empty buffer take 128, and the next growths give 256 and 512; a
        // first piece of 1000 bytes takes exactly 1000.
        size_t grown = step > SIZE_MAX - buffer->capacity ? needed : buffer->capacity + step;
        if (grown < needed) {
            grown = needed;
        }
        // The result goes into a local first, because on null buffer->data is still needed to
        // release the old block.
        char* resized = static_cast<char*>(mem_resize(buffer->data, grown));
        if (resized == nullptr) {
            text_buffer_release(buffer);
            buffer->failed = true;
            return;
        }
        buffer->data = resized;
        buffer->capacity = grown;
    }
    std::memcpy(buffer->data + buffer->used, data, length);
    buffer->used += length;
}

void text_buffer_sink(XmlSinkKind kind, void* context, const char* data, size_t length) {
    auto* buffer = static_cast<TextBuffer*>(context);
    switch (kind) {
        case SINK_BEGIN:
            break;
        case SINK_TEXT:
            text_buffer_append(buffer, data, xml_text_length(data));
            break;
        case SINK_BYTES:
            text_buffer_append(buffer, data, length);
            break;
        case SINK_END:
            // Appends the zero byte that ends the empty literal. It counts in `used`, which is
            // then the text length plus 1.
            text_buffer_append(buffer, "", 1);
            break;
    }
}

void xml_write_escaped(XmlSink sink, void* sink_context, const char* text,
                       XmlEscapeContext context) {
    if (sink == nullptr || text == nullptr) {
        return;
    }
    const bool attribute = context == ESCAPE_ATTRIBUTE;
    // Unchanged bytes are gathered and sent as one run instead of byte by byte. For "a<b" the sink
    // gets "a", then the replacement for "<", then "b".
    const char* run = text;  // start of the bytes not yet sent
    const char* at = text;
    for (; *at != '\0'; ++at) {
        const char* replacement = nullptr;
        switch (*at) {
            case '<':
                replacement = "&lt;";
                break;
            case '&':
                replacement = "&amp;";
                break;
            case '"':
                replacement = attribute ? "&quot;" : nullptr;
                break;
            case '\'':
                replacement = attribute ? "&apos;" : nullptr;
                break;
            default:
                break;
        }
        if (replacement == nullptr) {
            continue;
        }
        // Empty when a replaced character comes first or directly follows another one; nothing is
        // sent then.
        if (at != run) {
            sink(SINK_BYTES, sink_context, run, static_cast<size_t>(at - run));
        }
        sink(SINK_TEXT, sink_context, replacement, 0);
        run = at + 1;
    }
    if (at != run) {
        sink(SINK_BYTES, sink_context, run, static_cast<size_t>(at - run));
    }
}

void xml_write(const XmlNode* root, XmlSink sink, void* sink_context, int declaration, int indent,
               int line_breaks) {
    if (root == nullptr || sink == nullptr) {
        return;
    }
    const WriteLayout out{sink, sink_context, indent != 0, line_breaks != 0};
    sink(SINK_BEGIN, sink_context, nullptr, 0);
    if (declaration != 0) {
        put_text(out, XML_DECLARATION);
        put_line_break(out);
    }
    put_element(out, root);
    sink(SINK_END, sink_context, nullptr, 0);
}

char* xml_write_text_ex(const XmlNode* root, int declaration, int indent, int line_breaks) {
    if (root == nullptr) {
        return nullptr;
    }
    TextBuffer buffer;
    text_buffer_init(&buffer);
    xml_write(root, text_buffer_sink, &buffer, declaration, indent, line_breaks);
    if (buffer.failed || buffer.data == nullptr) {
        text_buffer_release(&buffer);
        return nullptr;
    }
    if (buffer.capacity != buffer.used) {
        // Hand out exactly the text and its zero. Shrinking a block in place
        // does not fail in practice; if it ever does, the larger block still
        // holds the complete text.
        char* exact = static_cast<char*>(mem_resize(buffer.data, buffer.used));
        if (exact != nullptr) {
            buffer.data = exact;
        }
    }
    // The buffer is not released here, because its block now belongs to the caller.
    return buffer.data;
}

char* xml_write_text(const XmlNode* root, int declaration) {
    return xml_write_text_ex(root, declaration, 1, 1);
}
