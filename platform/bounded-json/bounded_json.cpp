/*
 * Checks the cheap limits first and only then lets jsoncpp build a value. Size is tested before
 * depth, so the depth scan runs over a bounded text, and the scan in turn keeps jsoncpp's
 * recursion shallow. Each refusal returns false with a cause, and the caller's value is replaced
 * only after a complete parse.
 */
#include "bounded_json.h"

#include <exception>
#include <memory>

namespace zljson {

namespace {

// The deepest nesting of brackets outside strings and comments, counted up to limit + 1.
int nesting_depth(const std::string& text, int limit) {
    int depth = 0;
    int deepest = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < n && text[i] != '"'; ++i) {
                // Steps over the escaped character, so that \" does not end the string.
                if (text[i] == '\\') ++i;
            }
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) break;
            i = end + 1;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            if (deepest > limit) break;
        } else if (c == ']' || c == '}') {
            // Stray closing brackets stop at zero; a negative depth would hide later opening ones
            // from the count.
            if (depth > 0) --depth;
        }
    }
    return deepest;
}

// Assigning the cause may itself run out of memory. That is swallowed, so a refusal still returns
// false and does not throw.
bool refuse(std::string* error, const char* cause) {
    if (error) {
        try {
            *error = cause;
        } catch (...) {
        }
    }
    return false;
}

// The causes below name the limits.
static_assert(kMaxTextBytes == 1048576 && kMaxDepth == 128, "the refusal texts name the limits");

}  // namespace

bool parse(const std::string& text, Json::Value& out, std::string* error) {
    if (text.empty()) return refuse(error, "empty text");
    if (text.size() > kMaxTextBytes) return refuse(error, "longer than 1048576 bytes");
    if (nesting_depth(text, kMaxDepth) > kMaxDepth) return refuse(error, "nested deeper than 128 levels");
    try {
        // Parsed into a local value, so a failure halfway leaves out as it was.
        Json::Value value;
        std::string errors;
        Json::CharReaderBuilder builder;
        // A second bound, should the count above and jsoncpp ever disagree: jsoncpp's throw is
        // caught below.
        builder["stackLimit"] = kMaxDepth + 2;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
            while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
            // Puts jsoncpp's multi-line report on one line before it is cut to 300 characters.
            for (char& c : errors) {
                if (c == '\n') c = ' ';
            }
            if (errors.empty()) return refuse(error, "not JSON");
            if (error) *error = errors.substr(0, 300);
            return false;
        }
        out.swap(value);
    } catch (const std::exception& e) {
        return refuse(error, e.what());
    } catch (...) {
        return refuse(error, "not JSON");
    }
    return true;
}

bool text(const Json::Value& value, std::string& out) {
    if (!value.isString()) return false;
    out = value.asString();
    return true;
}

}  // namespace zljson
