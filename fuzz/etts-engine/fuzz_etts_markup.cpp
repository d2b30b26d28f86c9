// The markup header and label checks and the splitter over a synthesis text as the engine's
// synthesis call holds it: at most 1024 bytes, terminated.
#include <cstdint>
#include <cstring>
#include <memory>

#include "domain_synth.h"
#include "xml_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char buf[1028] = {};
    memcpy(buf, data, size < 1024 ? size : 1024);
    static auto tree = std::make_unique<XmlTextTree>();
    const char* text = xml_check_header(buf);
    if (!text) text = buf;
    if (xml_check_label(text, g_ssml_voice_label)) xml_text_analysis(text, g_ssml_voice_label, tree.get());
    custom_xml_text_analysis(text, nullptr, tree.get());
    return 0;
}
