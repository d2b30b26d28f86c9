#pragma once
// Light markup of the synthesis text: an optional header at the start, and pieces enclosed in
// a label. The splitter turns a text into labelled and common pieces that lie back to back in
// one joined text without the tags.
#include <cstdint>

#define XML_HEADER_BEGIN "<?zq_tts_xml"
#define XML_HEADER_END "?>"

extern const char* const g_ssml_voice_label;   // "voice": tags removed before speaking
extern const char* const g_custom_xml_label;   // "usraud": pieces played from the domain file

// Capacity of an attribute's name and value, terminator included.
constexpr int kXmlAttrBytes = 128;
constexpr int kXmlMaxElements = 128;
// The joined text holds at most 1024 bytes of text.
constexpr int kXmlTextBytes = 1024;

enum XmlTextType { XML_LABLE = 0, XML_LABELED_TEXT = 1, XML_COMMON_TEXT = 2 };

struct XmlAttr {
    char name[kXmlAttrBytes];
    char value[kXmlAttrBytes];
};

struct XmlElement {
    char name[128];
    char* p_text;
    uint32_t text_bytes;
    XmlTextType text_type;
    XmlAttr attr;
};

struct XmlTextTree {
    char text_buf[kXmlTextBytes + 1];
    XmlElement element[kXmlMaxElements];
    int ele_cnt;
};

// Position just behind the first "?>" when the text starts with the header; else null.
const char* xml_check_header(const char* text);
// Position of the first opening prefix of the label when its closing tag follows; else null.
const char* xml_check_label(const char* text, const char* label);
// Clears the tree and splits the text at the label: 0, or -1 for a null text or tree.
int xml_text_analysis(const char* text, const char* label, XmlTextTree* tree);
// Reads the one attribute of the opening tag at `tag`: position behind it, or null on failure.
const char* xml_get_element_attr(const char* tag, const char* label, XmlAttr* attr);
// Empties piece `index`; the others keep their places.
int xml_del_element(XmlTextTree* tree, int index);
// Appends a copy of a prepared piece: 0, or -1.
int xml_add_element(XmlElement* element, XmlTextTree* tree);
int is_space(int c);
const char* del_front_space(const char* text);
