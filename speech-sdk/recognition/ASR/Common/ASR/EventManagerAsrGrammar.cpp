// The recognition manager's offline grammar: loading and unloading the grammar recogniser
// with the grammar text built from the grammar file, the wake words and the configured slot
// values, and the rules' understanding added to final results.
#include <string>
#include <vector>

#include "ASR/Common/ASR/ASRConstants.h"
#include "ASR/Common/ASR/EventManagerAsr.h"
#include "ASR/Common/ASR/OfflineGrammar.h"
#include "ASR/Common/OfflineEngine/EventManagerKWS.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {

namespace {

// The protocols whose final results carry an understanding.
constexpr int kFirstUnderstandingProtocol = 303;
constexpr int kLastUnderstandingProtocol = 306;

const char kGrammarMember[] = "grammar";

// The text under key, or null when the key is absent.
const std::string* textParam(const ParamMap& params, const char* key, std::string& holder) {
    auto entry = params.find(key);
    if (entry == params.end()) return nullptr;
    // The text is copied into the caller's holder, so the returned pointer lives as long as that
    // holder. A key that is present but empty still gives a non-null pointer.
    holder = entry->second.valueString();
    return &holder;
}

}  // namespace

// The recogniser is created on the first load and reused afterwards. The caller's message becomes
// the load command: its params are replaced by the manager's own map, into which the resolved
// grammar text is put first.
void EventManagerAsr::kws_load(MessagePtr& message) {
    if (!m_kws) {
        m_kws = EventManagerKWS::newEventManager(getContext(), getSelf());
        m_kws_target = m_kws;
    }
    resolve_grammar_file();
    (*m_params)[KWS_PARAM_KEY_GRAMMAR_RULES] = m_grammar;
    m_has_cancelled = false;
    message->name = KWS_CMD_LOAD_ENGINE;
    message->params = m_params;
    post(m_kws_target, message, 0);
}

// Clears what resolve_grammar_file built but keeps m_kws, so a later kws_load reuses the same
// recogniser. Once m_grammar_json is null, normalize_final_result returns an empty string until a
// JSON grammar is loaded again.
void EventManagerAsr::kws_unload(MessagePtr& message) {
    m_has_cancelled = false;
    message->name = KWS_CMD_UNLOAD_ENGINE;
    m_wakeup_words.clear();
    if (m_grammar_json) cJSON_Delete(m_grammar_json);
    m_grammar_json = nullptr;
    m_grammar.clear();
    (*m_params)[KWS_PARAM_KEY_GRAMMAR_RULES] = std::string();
    post(m_kws_target, message, 0);
}

// The order matters: the file's text or JSON tree comes first, because the wake words and slot
// values then replace definitions inside it. Without readable content the method returns early,
// and the earlier grammar, wake words and slots stay as they were.
void EventManagerAsr::resolve_grammar_file() {
    const ParamMap& params = *m_params;
    std::string pathHolder, wordsHolder, slotsHolder;
    const std::string* path = textParam(params, ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_FILE_PATH, pathHolder);
    std::string content = path ? read_all_content(*path) : std::string();
    if (content.empty()) {
        ZQS_LOG_DEBUG("[ASR]resolve_grammar_file: no grammar file.");
        return;
    }
    if (m_grammar_json) cJSON_Delete(m_grammar_json);
    m_grammar_json = parse_grammar_file(content);
    if (!m_grammar_json) {
        // Neither JSON form: the grammar text, stored complemented.
        m_grammar = complement_bytes(content);
    } else if (const cJSON* grammar = get_json_item(m_grammar_json, kGrammarMember)) {
        if ((grammar->type & 0xFF) == cJSONType::String && grammar->valuestring) m_grammar = grammar->valuestring;
    }

    if (const std::string* words = textParam(params, ASR_PARAM_KEY_OFFLINE_ENGINE_WAKEUP_WORDS_FILE_PATH, wordsHolder)) {
        m_wakeup_words.clear();
        decode_wakeup_words(*words, m_wakeup_words);
        std::vector<std::string> usable = usable_grammar_items(m_wakeup_words, "wake word");
        // With no usable wake word the grammar keeps the definition it came with.
        if (!usable.empty()) {
            replace_slot(m_grammar, GRAMMAR_WAKEUP_HEAD, slot_definition(GRAMMAR_WAKEUP_HEAD, usable));
        }
    }

    if (const std::string* slots = textParam(params, ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_SLOT, slotsHolder)) {
        if (cJSON* json = read_json(slots->c_str())) {
            config_slots(json);
            cJSON_Delete(json);
        }
    }
}

// An array member defines one slot. A member named city has its definition replaced in the grammar
// text, found by the name in angle brackets followed by an equals sign, and its alternatives are
// entered under the bracketed name in the table for the rule patterns.
void EventManagerAsr::config_slots(const cJSON* slots) {
    if (!slots || (slots->type & 0xFF) != cJSONType::Object) {
        ZQS_LOG_WARN("[ASR]config_slots: the slot values are not an object, not used");
        return;
    }
    SlotPatternTable table;
    for (const cJSON* member = slots->child; member; member = member->next) {
        // The first member that is not an array ends the reading; slots before it stay applied,
        // and fill_rule_patterns still runs with them.
        if ((member->type & 0xFF) != cJSONType::Array) break;
        std::vector<std::string> items;
        for (const cJSON* item = member->child; item; item = item->next) {
            if ((item->type & 0xFF) == cJSONType::String && item->valuestring) items.push_back(item->valuestring);
        }
        items = usable_grammar_items(items, "slot item");
        const std::string name = member->string ? member->string : "";
        if (!m_grammar.empty()) {
            const std::string head = "<" + name + "> = ";
            replace_slot(m_grammar, head, slot_definition(head, items));
        }
        table["<" + name + ">"] = slot_alternatives(items);
    }
    if (m_grammar_json) fill_rule_patterns(m_grammar_json, table);
}

// Returns an empty string without a JSON grammar or with a protocol outside 303 to 306: a plain
// search with protocol 1 gets nothing added, while one with protocol 305 goes on to
// add_understanding.
std::string EventManagerAsr::normalize_final_result(const std::string& result) {
    if (!m_grammar_json || m_protocol < kFirstUnderstandingProtocol || m_protocol > kLastUnderstandingProtocol) {
        return std::string();
    }
    std::string holder;
    const std::string* wakeWord = textParam(*m_params, ASR_PARAM_KEY_OFFLINE_ENGINE_TRIGGERED_WAKEUP_WORD, holder);
    return add_understanding(m_grammar_json, result, wakeWord);
}

}  // namespace zqs
