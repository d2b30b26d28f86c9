#pragma once
// The result documents of the keyword and dictation tasks, parsed for the tests' checks.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

inline Json::Value parse(const std::string& text) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string errors;
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors << "\n" << text;
    return v;
}
