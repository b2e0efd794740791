// SPDX-License-Identifier: Apache-2.0
#include "xml/xml_parser.h"

#include <cstring>

#include "platform/memory.h"
#include "xml/xml_char_class.h"
#include "xml/xml_decode.h"

namespace {

// Turns XML input into a stream of events by recursive descent over the tokenizer, and builds the
// node tree by handling those events itself. xml_parse_n sets up an unnamed holder node and a
// TreeBuilder, then runs xml_parse_events, which reads the prolog, fetches the first token and
// enters parse_element. The grammar functions expect their opening token to be read already and
// stop right after their own last one. A non-zero result from the tokenizer or the handler passes
// unchanged up to xml_parse_n, which then frees the partial tree.
constexpr char kDeclarationTarget[] = "xml";
constexpr size_t kDeclarationTargetLength = sizeof kDeclarationTarget - 1;

// The tokenizer delivers quoted strings as TOKEN_WORD too, so a quoted name passes here; only the
// empty string "", with its null start and length 0, is turned away.
bool is_name_word(const XmlTokenizer& t) {
    return t.token_kind == TOKEN_WORD && t.token_start != nullptr && t.token_length != 0;
}

// The start tag's attributes, up to its ">" or, with `*empty` set, its "/>".
XmlResult parse_attributes(XmlEventHandler handler, void* context, XmlTokenizer* t, bool* empty) {
    *empty = false;
    XmlResult result;
    size_t attributes = 0;
    for (;;) {
        if ((result = xml_next_token(t)) != XML_OK) {
            return result;
        }
        if (t->token_kind == TOKEN_EMPTY_TAG_CLOSE) {
            *empty = true;
            return XML_OK;
        }
        if (t->token_kind == TOKEN_TAG_CLOSE) {
            return XML_OK;
        }
        if (!is_name_word(*t)) {
            return XML_SYNTAX_ERROR;
        }
        // Tested before counting, so the 256th attribute is still taken and the 257th ends the
        // parse. Repeated names count each time.
        if (attributes == XML_MAX_ATTRIBUTES) {
            return XML_LIMIT_EXCEEDED;
        }
        ++attributes;
        // The next two token reads overwrite the token fields, so the name is saved first. The
        // pointer stays good because it points into the input.
        const char* attribute = t->token_start;
        const size_t attribute_length = t->token_length;
        if ((result = xml_next_token(t)) != XML_OK) {
            return result;
        }
        if (t->token_kind != TOKEN_EQUALS) {
            return XML_SYNTAX_ERROR;
        }
        if ((result = xml_next_token(t)) != XML_OK) {
            return result;
        }
        // Only the kind is tested, unlike for names: a="" arrives as a word with a null start and
        // length 0, and is a valid value.
        if (t->token_kind != TOKEN_WORD) {
            return XML_SYNTAX_ERROR;
        }
        result = handler(EVENT_ATTRIBUTE, context, attribute, attribute_length, t->token_start,
                         t->token_length);
        if (result != XML_OK) {
            return result;
        }
    }
}

// The rest of an end tag after its "</": the element's own name and ">".
XmlResult parse_end_tag(XmlTokenizer* t, const char* name, size_t name_length) {
    XmlResult result;
    if ((result = xml_next_token(t)) != XML_OK) {
        return result;
    }
    // Names must match byte for byte, so <a></A> is a syntax error.
    if (t->token_kind != TOKEN_WORD ||
        !xml_text_equal_n(t->token_start, t->token_length, name, name_length)) {
        return XML_SYNTAX_ERROR;
    }
    if ((result = xml_next_token(t)) != XML_OK) {
        return result;
    }
    return t->token_kind == TOKEN_TAG_CLOSE ? XML_OK : XML_SYNTAX_ERROR;
}

// One element, from its "<" (already read into the tokenizer) to the end of
// its end tag. Recurses once per nesting level; `depth` (1 for the root)
// bounds it at XML_MAX_DEPTH.
XmlResult parse_element(XmlEventHandler handler, void* context, XmlTokenizer* t, size_t depth) {
    XmlResult result;
    if (t->token_kind != TOKEN_TAG_OPEN) {
        return XML_SYNTAX_ERROR;
    }
    if ((result = xml_next_token(t)) != XML_OK) {
        return result;
    }
    if (!is_name_word(*t)) {
        return XML_SYNTAX_ERROR;
    }
    const char* name = t->token_start;
    const size_t name_length = t->token_length;
    // Sent before the attributes are read, so that the handler already has the element open when
    // they arrive.
    if ((result = handler(EVENT_ELEMENT_START, context, name, name_length, nullptr, 0)) != XML_OK) {
        return result;
    }
    bool empty = false;
    if ((result = parse_attributes(handler, context, t, &empty)) != XML_OK) {
        return result;
    }
    // <a/> gets the same end event as <a></a>, which keeps starts and ends paired for the handler.
    if (empty) {
        return handler(EVENT_ELEMENT_END, context, name, name_length, nullptr, 0);
    }
    // The content, up to the matching end tag.
    for (;;) {
        if ((result = xml_next_token(t)) != XML_OK) {
            return result;
        }
        switch (t->token_kind) {
            case TOKEN_WORD:
                result = handler(EVENT_TEXT, context, t->token_start, t->token_length, nullptr, 0);
                if (result != XML_OK) {
                    return result;
                }
                break;
            case TOKEN_TAG_OPEN:
                // The root has depth 1, so a child of an element at depth 256 is refused before
                // its start event is sent.
                if (depth == XML_MAX_DEPTH) {
                    return XML_LIMIT_EXCEEDED;
                }
                if ((result = parse_element(handler, context, t, depth + 1)) != XML_OK) {
                    return result;
                }
                break;
            case TOKEN_END_TAG_OPEN:
                if ((result = parse_end_tag(t, name, name_length)) != XML_OK) {
                    return result;
                }
                return handler(EVENT_ELEMENT_END, context, name, name_length, nullptr, 0);
            default:
                return XML_SYNTAX_ERROR;
        }
    }
}

// The open elements while a tree is built: the holder at the bottom, then
// one entry per open element. The grammar's depth bound sizes it.
struct TreeBuilder {
    // One slot more than the depth limit, because the holder takes open[0].
    XmlNode* open[XML_MAX_DEPTH + 1];
    // Entries in use. It starts at 1 for the holder and never falls below that, so open[count - 1]
    // can be read on every event.
    size_t count;
};

XmlResult tree_builder(XmlEvent event, void* context, const char* first, size_t first_length,
                       const char* second, size_t second_length) {
    auto* builder = static_cast<TreeBuilder*>(context);
    XmlNode* current = builder->open[builder->count - 1];
    switch (event) {
        case EVENT_ELEMENT_START: {
            // A quoted name may start with a zero byte, which no node can carry.
            if (builder->count > XML_MAX_DEPTH) {
                // With the holder and 256 elements open, count is 257 and the array is full.
                // parse_element stops at the same depth before it sends such an event.
                return XML_LIMIT_EXCEEDED;
            }
            if (first_length == 0 || first[0] == '\0') {
                return XML_SYNTAX_ERROR;
            }
            XmlNode* node = xml_node_create_n(first, first_length, nullptr, 0);
            if (node == nullptr) {
                return XML_NO_MEMORY;
            }
            // Linked before anything else can fail, so from here on the node is released along
            // with the holder.
            xml_node_append_child(current, node);
            builder->open[builder->count++] = node;
            return XML_OK;
        }
        case EVENT_ATTRIBUTE: {
            if (first_length == 0 || first[0] == '\0') {
                return XML_SYNTAX_ERROR;
            }
            char* value = nullptr;
            size_t value_length = 0;
            XmlResult result = xml_decode_text(second, second_length, &value, &value_length);
            if (result != XML_OK) {
                return result;
            }
            // An empty value decodes to null, which removes the attribute.
            result = xml_node_set_attribute_owned(current, first, first_length, value);
            // The node is non-null and the name was checked above, so XML_BAD_ARGUMENT, the one
            // result that would leave the buffer here, cannot come back. A failure therefore means
            // no storage, and the buffer is already released.
            return result == XML_OK ? XML_OK : XML_NO_MEMORY;
        }
        case EVENT_TEXT: {
            char* text = nullptr;
            size_t text_length = 0;
            const XmlResult result = xml_decode_text(first, first_length, &text, &text_length);
            if (result != XML_OK) {
                return result;
            }
            // Each run replaces the one before: in <a>x<b/>y</a> the element a ends up with the
            // text "y".
            return xml_node_set_text(current, text);
        }
        // The name needs no comparison, since parse_end_tag has matched it. The test keeps the
        // holder on the stack.
        case EVENT_ELEMENT_END:
            if (builder->count > 1) {
                --builder->count;
            }
            return XML_OK;
    }
    return XML_SYNTAX_ERROR;
}

}  // namespace

// Works on the input bytes directly and moves the tokenizer's position only on success; the mode
// stays as xml_tokenizer_init set it.
XmlResult xml_read_prolog(XmlTokenizer* t) {
    const char* input = t->input;
    const size_t length = t->length;
    size_t at = t->position;
    while (at < length && xml_is_space(static_cast<unsigned char>(input[at]))) {
        ++at;
    }
    // The order matters: the end test protects the read of input[at], and the last test guarantees
    // that input[at + 1] exists below.
    if (at == length || input[at] != '<' || length - at < 2) {
        return XML_SYNTAX_ERROR;
    }
    if (input[at + 1] != '?') {
        t->position = at;  // no declaration; the root's "<" comes next
        return XML_OK;
    }
    at += 2;
    if (length - at < kDeclarationTargetLength ||
        std::memcmp(input + at, kDeclarationTarget, kDeclarationTargetLength) != 0) {
        return XML_SYNTAX_ERROR;
    }
    at += kDeclarationTargetLength;
    // The declaration's contents are skipped unread, so a version or encoding given there has no
    // effect. The first "?" must be the closing one; a "?" inside a quoted value gives a syntax
    // error unless ">" follows it.
    const void* question = std::memchr(input + at, '?', length - at);
    if (question == nullptr) {
        return XML_SYNTAX_ERROR;
    }
    at = static_cast<size_t>(static_cast<const char*>(question) - input);
    // The ">" must exist before it is looked at.
    if (at + 1 == length || input[at + 1] != '>') {
        return XML_SYNTAX_ERROR;
    }
    // In <?xml?><a/> the "?" is at 5, so the position becomes 7, the root's "<".
    t->position = at + 2;
    return XML_OK;
}

XmlResult xml_parse_events(const char* text, size_t length, XmlEventHandler handler,
                           void* context) {
    if (text == nullptr || length == 0 || length > UINT32_MAX || handler == nullptr) {
        return XML_BAD_ARGUMENT;
    }
    XmlTokenizer tokenizer;
    xml_tokenizer_init(&tokenizer, text, length);
    XmlResult result = xml_read_prolog(&tokenizer);
    if (result != XML_OK) {
        return result;
    }
    // parse_element expects the root's "<" to be the current token.
    if ((result = xml_next_token(&tokenizer)) != XML_OK) {
        return result;
    }
    return parse_element(handler, context, &tokenizer, 1);
}

XmlResult xml_parse(const char* text, XmlNode** root_out) {
    if (text == nullptr) {
        return XML_BAD_ARGUMENT;
    }
    return xml_parse_n(text, std::strlen(text), root_out);
}

XmlResult xml_parse_n(const char* text, size_t length, XmlNode** root_out) {
    // Cleared before the other arguments are tested, so the caller finds null after a refused
    // argument as well.
    if (root_out != nullptr) {
        *root_out = nullptr;
    }
    if (text == nullptr || length == 0 || length > UINT32_MAX || root_out == nullptr) {
        return XML_BAD_ARGUMENT;
    }
    // The unnamed holder collects the root element.
    auto* holder = mem_alloc_n<XmlNode>(1);
    if (holder == nullptr) {
        return XML_NO_MEMORY;
    }
    *holder = XmlNode{};
    // Only the first slot is filled; entries at or above count are never read.
    TreeBuilder builder;
    builder.open[0] = holder;
    builder.count = 1;
    const XmlResult result = xml_parse_events(text, length, tree_builder, &builder);
    if (result == XML_OK) {
        XmlNode* root = holder->first_child;
        // Detached without destroying, because releasing the holder below would otherwise take the
        // root with it.
        xml_node_detach_child(holder, root, 0);
        *root_out = root;
    }
    xml_node_destroy(holder);  // with the partial tree after a failure
    return result;
}
