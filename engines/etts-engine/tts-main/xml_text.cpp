/*
 * Splits a text with one kind of tag into a flat list of pieces, plain or labelled, in reading
 * order. xml_text_analysis finds the tags and append_piece copies each piece behind the last one
 * in the tree's own buffer, so the elements point into the tree and not into the caller's text.
 * The smaller helpers find a header, a tag pair or a tag's first attribute and return pointers
 * into the text they were given.
 */
#include "xml_text.h"

#include <cstdio>
#include <cstring>

const char* const g_ssml_voice_label = "voice";
const char* const g_custom_xml_label = "usraud";

namespace {

// "<label" and "</label>", each at most 127 characters.
void make_tags(const char* label, char (&open)[128], char (&close)[128]) {
    // The opening form has no ">" because attributes may follow the label.
    snprintf(open, sizeof open, "<%s", label);
    snprintf(close, sizeof close, "</%s>", label);
}

// Appends a piece to the tree; false when the joined text or the piece list is full.
bool append_piece(XmlTextTree* tree, const char* text, size_t bytes, XmlTextType type, const char* label,
                  const XmlAttr* attr) {
    // An empty piece succeeds without taking an element, so two tags side by side leave no blank
    // entry between them.
    if (bytes == 0) return true;
    if (tree->ele_cnt >= kXmlMaxElements) return false;
    size_t used = 0;
    if (tree->ele_cnt > 0) {
        const XmlElement& last = tree->element[tree->ele_cnt - 1];
        // The free space starts where the last element ends: after pieces of 5 and 3 bytes the
        // next one goes to offset 8.
        used = static_cast<size_t>(last.p_text - tree->text_buf) + last.text_bytes;
    }
    if (used + bytes > kXmlTextBytes) return false;
    XmlElement& e = tree->element[tree->ele_cnt];
    memset(&e, 0, sizeof e);
    e.p_text = tree->text_buf + used;
    memcpy(e.p_text, text, bytes);
    // The next piece overwrites this terminator, so only the last piece ends in one; the others
    // must be read by text_bytes.
    tree->text_buf[used + bytes] = '\0';
    e.text_bytes = static_cast<uint32_t>(bytes);
    e.text_type = type;
    if (label) snprintf(e.name, sizeof e.name, "%s", label);
    if (attr) e.attr = *attr;
    ++tree->ele_cnt;
    return true;
}

}  // namespace

int is_space(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

const char* del_front_space(const char* text) {
    if (!text) return nullptr;
    while (*text && is_space(static_cast<unsigned char>(*text))) ++text;
    return text;
}

// The header counts only at the very start of the text; the result points just past its end mark.
const char* xml_check_header(const char* text) {
    if (!text || strncmp(text, XML_HEADER_BEGIN, sizeof XML_HEADER_BEGIN - 1) != 0) return nullptr;
    const char* end = strstr(text, XML_HEADER_END);
    return end ? end + sizeof XML_HEADER_END - 1 : nullptr;
}

const char* xml_check_label(const char* text, const char* label) {
    if (!text || !label) return nullptr;
    char open[128], close[128];
    make_tags(label, open, close);
    const char* at = strstr(text, open);
    if (!at || !strstr(at + strlen(open), close)) return nullptr;
    return at;
}

// Reads the first attribute only. For <voice name="x"> it stores name and x and returns the
// position of ">". Null means the tag could not be read, and attr may then be partly filled.
const char* xml_get_element_attr(const char* tag, const char* label, XmlAttr* attr) {
    if (!tag || !label || !attr) return nullptr;
    memset(attr, 0, sizeof *attr);
    // The tag starts with "<" and the label; a longer name is read as the attribute's start.
    const size_t skip = strlen(label) + 1;
    // Makes sure the text is long enough before the pointer moves past the label.
    if (strnlen(tag, skip) < skip) return nullptr;
    const char* p = del_front_space(tag + skip);
    if (*p == '>') return p;
    const char* eq = strchr(p, '=');
    if (!eq || eq - p >= kXmlAttrBytes) return nullptr;
    memcpy(attr->name, p, static_cast<size_t>(eq - p));
    if (eq[1] != '"') return nullptr;
    const char* value = eq + 2;
    const char* quote = strchr(value, '"');
    if (!quote || quote - value >= kXmlAttrBytes) return nullptr;
    memcpy(attr->value, value, static_cast<size_t>(quote - value));
    return quote + 1;
}

// With the label voice, a<voice name="x">b</voice>c gives three pieces: a as common text, b as
// labelled text with its attribute, and c as common text.
int xml_text_analysis(const char* text, const char* label, XmlTextTree* tree) {
    if (!text || !tree) return -1;
    memset(tree, 0, sizeof *tree);
    if (!label) label = "";
    char open[128], close[128];
    make_tags(label, open, close);
    const size_t close_len = strlen(close);
    const char* cursor = text;
    auto rest_is_common = [&](const char* from) {
        append_piece(tree, from, strlen(from), XML_COMMON_TEXT, nullptr, nullptr);
    };
    while (*cursor) {
        const char* at = strstr(cursor, open);
        if (!at) {
            rest_is_common(cursor);
            break;
        }
        if (!append_piece(tree, cursor, static_cast<size_t>(at - cursor), XML_COMMON_TEXT, nullptr, nullptr)) break;
        cursor = at;
        XmlAttr attr;
        const char* gt = xml_get_element_attr(at, label, &attr);
        // A tag that cannot be read, or has more after its first attribute, is kept as common text
        // together with all that follows it.
        if (!gt || *gt != '>') {
            rest_is_common(at);
            break;
        }
        const char* end = strstr(gt + 1, close);
        if (!end) {
            rest_is_common(at);
            break;
        }
        if (!append_piece(tree, gt + 1, static_cast<size_t>(end - (gt + 1)), XML_LABELED_TEXT, label, &attr)) break;
        cursor = end + close_len;
    }
    return 0;
}

int xml_del_element(XmlTextTree* tree, int index) {
    // Only the slot is zeroed; ele_cnt and the other elements stay, so the indexes of later pieces
    // do not shift.
    if (tree && index >= 0 && index < kXmlMaxElements) memset(&tree->element[index], 0, sizeof tree->element[index]);
    return 0;
}

int xml_add_element(XmlElement* element, XmlTextTree* tree) {
    if (!element || !tree || tree->ele_cnt >= kXmlMaxElements || tree->ele_cnt < 0) return -1;
    // Copies the element but not the text behind p_text, so that text must live as long as the
    // tree uses it.
    tree->element[tree->ele_cnt++] = *element;
    return 0;
}
