// The text of a one-hop call and of its answer: the call must stand for exactly the scheme
// request the bridge's world would otherwise send, and the answer for exactly its response.
#include "bridge/call_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct SplitRow {
    const char* name;
    std::string text;
    bool ok;
    std::string path;
    zarn::bridge::Headers headers;
    std::string body;
};

TEST(CallMessage, SplitsPathHeadersAndBody) {
    const SplitRow rows[] = {
        {"path and body only", "plugin%3Aapp%7Cversion\0{}"s, true, "plugin%3Aapp%7Cversion", {}, "{}"},
        {"empty body", "x\0"s, true, "x", {}, ""},
        {"headers in order",
         "p\0Content-Type\0application/json\0Bridge-Callback\0007\0{\"a\":1}"s,
         true,
         "p",
         {{"Content-Type", "application/json"}, {"Bridge-Callback", "7"}},
         "{\"a\":1}"},
        {"an empty header value", "p\0Origin\0\0{}"s, true, "p", {{"Origin", ""}}, "{}"},
        {"no separator at all", "p", false, "", {}, ""},
        // The last field is always the body, so "Origin" here has no value.
        {"a name without a value", "p\0Origin\0x"s, false, "", {}, ""},
    };
    for (const auto& row : rows) {
        auto split = zarn::bridge::split_call_message(row.text);
        ASSERT_EQ(split.has_value(), row.ok) << row.name;
        if (!row.ok) {
            continue;
        }
        EXPECT_EQ(split->path, row.path) << row.name;
        EXPECT_EQ(split->headers, row.headers) << row.name;
        EXPECT_EQ(split->body, row.body) << row.name;
    }
}

TEST(CallMessage, ReplyTextSaysOutcomeAndKindBeforeTheBody) {
    struct Row {
        const char* name;
        zarn::platform::UriSchemeResponse response;
        std::string text;
    };
    // The answers as the dispatcher's reply makes them.
    using zarn::bridge::Response;
    auto make = [](const std::string& bridge_response, std::string body) {
        return zarn::bridge::scheme_reply(bridge_response == "ok" ? Response::json(std::move(body))
                                                                  : Response::error_value(std::move(body)));
    };
    auto bytes_reply = [](zarn::bridge::Bytes data) {
        return zarn::bridge::scheme_reply(Response::raw(std::move(data)));
    };
    Row rows[] = {
        {"success", make("ok", "\"0.2.6\""), "oj\"0.2.6\""},
        {"error value", make("error", "\"Command x not found\""), "ej\"Command x not found\""},
        {"parser failure", zarn::bridge::scheme_text_reply(500, "missing Origin header"),
         "etmissing Origin header"},
        {"empty success", make("ok", ""), "oj"},
        {"bytes", bytes_reply({0, 1, 250, 255}), "obAAH6/w=="},
    };
    for (auto& row : rows) {
        EXPECT_EQ(zarn::bridge::call_reply_text(std::move(row.response)), row.text) << row.name;
    }
}

}  // namespace
