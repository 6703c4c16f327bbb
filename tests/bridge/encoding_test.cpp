// Reply and channel encodings: JSON.parse wrapping, inline limits, the channel-data queue.
#include "bridge/encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"

namespace {

using zarn::bridge::ChannelDataQueue;
using zarn::bridge::ChannelPayload;

// A JSON array text of exactly `size` bytes: ["xxx...x"].
std::string json_of_size(std::size_t size, char fill = 'x') {
    // The brackets and quotes take four of the bytes, so size must be at least 4: a smaller one
    // would wrap round in std::size_t. For 10240 the fill is 10236 characters long.
    return "[\"" + std::string(size - 4, fill) + "\"]";
}

// The two sizes sit on either side of the boundary: 10240 bytes come back unchanged, 10241 come
// back as a string literal handed to JSON.parse.
TEST(ScriptJson, WrapsAboveTheThreshold) {
    const std::string at = json_of_size(10240);
    const std::string above = json_of_size(10241);
    EXPECT_EQ(zarn::bridge::script_json(at), at);
    EXPECT_EQ(zarn::bridge::script_json(above), "JSON.parse('" + above + "')");
    // Only objects and arrays are wrapped.
    const std::string long_string = "\"" + std::string(20000, 'x') + "\"";
    // With its quotes this text is 20002 bytes, well past the threshold, so size alone doesn't
    // bring about the wrapping.
    EXPECT_EQ(zarn::bridge::script_json(long_string), long_string);
    // Backslashes and single quotes get a backslash; the size counts bytes, not characters.
    std::string tricky = "[\"it's \\\"q\\\" " + std::string(10300, 'y') + "\"]";
    // The script parser removes one level of backslashes from the single-quoted literal before
    // JSON.parse sees the text. An escaped quote in the JSON must therefore be sent as two
    // backslashes and a quote, or JSON.parse would meet a bare quote and fail. The apostrophe gets
    // its backslash so that it doesn't end the literal.
    EXPECT_EQ(zarn::bridge::script_json(tricky),
              "JSON.parse('[\"it\\'s \\\\\"q\\\\\" " + std::string(10300, 'y') + "\"]')");
    // This comes to 2 + 6000 + 4600 + 2 = 10604 bytes but just 8304 characters, so a count of
    // characters would stay under the threshold and leave the text unwrapped.
    std::string multibyte = "[\"" + std::string(6000, 'a');
    for (int i = 0; i < 2300; ++i) {
        multibyte += "\xC3\xA9";  // 2 bytes, 1 character
    }
    multibyte += "\"]";
    ASSERT_GT(multibyte.size(), 10240u);
    EXPECT_TRUE(zarn::bridge::script_json(multibyte).starts_with("JSON.parse('"));
}

TEST(ScriptJson, KeepsTextWhenTheWrappedFormWouldReachTheLimit) {
    EXPECT_EQ(zarn::bridge::k_json_parse_limit, 1073741822u);
    // "JSON.parse('" + text + "')" is 14 bytes longer than the text; the wrapped form is used
    // only while it stays shorter than the limit. Shown with a small limit (the real one needs
    // gigabytes of text).
    const std::string text = json_of_size(10300);
    // The wrapped form is 10314 bytes here. Under a limit of 10315 it is still shorter and gets
    // used; under 10314 it would equal the limit, so the plain text is kept.
    EXPECT_TRUE(zarn::bridge::script_json(text, 10300 + 15).starts_with("JSON.parse('"));
    EXPECT_EQ(zarn::bridge::script_json(text, 10300 + 14), text);
    // Both single quotes gain a backslash, which makes the wrapped form 10301 + 14 + 2 = 10317
    // bytes. The limits 10318 and 10317 show that the escapes count towards the length, not just
    // the fixed 14 bytes.
    std::string quotes = "['" + std::string(10297, 'x') + "']";
    ASSERT_EQ(quotes.size(), 10301u);
    EXPECT_TRUE(zarn::bridge::script_json(quotes, 10301 + 14 + 2 + 1).starts_with("JSON.parse('"));
    EXPECT_EQ(zarn::bridge::script_json(quotes, 10301 + 14 + 2), quotes);
}

TEST(ChannelScript, JsonInlineUpTo8191Bytes) {
    ChannelDataQueue queue;
    const std::string inline_json = json_of_size(8191);
    // An inline value is written straight into the callback's argument, next to its index, and
    // nothing is parked in the queue.
    EXPECT_EQ(zarn::bridge::channel_value_script(5, ChannelPayload(inline_json), 2u, queue),
              "window.__BRIDGE_INTERNALS__.runCallback(5, {message: " + inline_json + ", index: 2})");
    EXPECT_EQ(queue.size(), 0u);
    const std::string queued_json = json_of_size(8192);
    // From 8192 bytes on, the script carries an id in place of the value. '0' is the first id of a
    // fresh queue; the page sends it back in a header to collect the text, while the index stays
    // in the script itself.
    EXPECT_EQ(zarn::bridge::channel_value_script(5, ChannelPayload(queued_json), 3u, queue),
              "window.__BRIDGE_INTERNALS__.invoke(\"plugin:__BRIDGE_CHANNEL__|fetch\", null, "
              "{headers: {\"Bridge-Channel-Id\": '0'}}).then((value) => "
              "window.__BRIDGE_INTERNALS__.runCallback(5, {message: value, index: 3}), "
              "(error) => console.error(error))");
    // Taking an entry removes it, so an id can be redeemed once and the second take finds nothing.
    auto parked = queue.take(0);
    ASSERT_TRUE(parked.has_value());
    EXPECT_EQ(std::get<std::string>(*parked), queued_json);
    EXPECT_FALSE(queue.take(0).has_value());
}

// Bytes have a lower inline limit than JSON text: 1023 are still spelled out as decimal numbers,
// 1024 go to the queue.
TEST(ChannelScript, BytesInlineUpTo1023) {
    ChannelDataQueue queue;
    const zarn::bridge::Bytes small(1023, 7);
    const std::string script = zarn::bridge::channel_value_script(9, ChannelPayload(small), 0u, queue);
    EXPECT_TRUE(
        script.starts_with("window.__BRIDGE_INTERNALS__.runCallback(9, {message: new Uint8Array([7,7,"));
    EXPECT_TRUE(script.ends_with("7]).buffer, index: 0})"));
    EXPECT_EQ(queue.size(), 0u);
    const zarn::bridge::Bytes large(1024, 8);
    const std::string fetched = zarn::bridge::channel_value_script(9, ChannelPayload(large), 1u, queue);
    EXPECT_NE(fetched.find("invoke(\"plugin:__BRIDGE_CHANNEL__|fetch\""), std::string::npos);
    // This has to be an ASSERT, since the next line dereferences what take returns, and an empty
    // optional must not be dereferenced.
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(std::get<zarn::bridge::Bytes>(*queue.take(0)), large);
}

// Without an index there is no {message, index} wrapper: the callback receives the value itself,
// and on the fetched path the closure passes on plain `value`.
TEST(ChannelScript, OneShotPassesTheBareValue) {
    ChannelDataQueue queue;
    EXPECT_EQ(
        zarn::bridge::channel_value_script(4, ChannelPayload(std::string("{\"a\":1}")), std::nullopt, queue),
        "window.__BRIDGE_INTERNALS__.runCallback(4, {\"a\":1})");
    EXPECT_EQ(
        zarn::bridge::channel_value_script(4, ChannelPayload(zarn::bridge::Bytes{1, 2}), std::nullopt, queue),
        "window.__BRIDGE_INTERNALS__.runCallback(4, new Uint8Array([1,2]).buffer)");
    const std::string fetched =
        zarn::bridge::channel_value_script(4, ChannelPayload(json_of_size(9000)), std::nullopt, queue);
    EXPECT_NE(fetched.find("runCallback(4, value)"), std::string::npos);
}

// The marker's index is the number of values sent before it. After values 0, 1 and 2 it is 3,
// which tells the page how many to expect.
TEST(ChannelScript, EndMarkerCarriesTheCount) {
    EXPECT_EQ(zarn::bridge::channel_end_script(11, 3),
              "window.__BRIDGE_INTERNALS__.runCallback(11, {end: true, index: 3})");
}

TEST(ChannelDataQueue, CounterWrapsAt32Bits) {
    // Starting two short of the 32-bit wrap gives the ids 0xFFFFFFFE, 0xFFFFFFFF and then 0.
    // Entries are looked up by id and not by age: "b" comes out while "a" is still waiting.
    ChannelDataQueue queue(0xFFFF'FFFEu);
    EXPECT_EQ(queue.push(std::string("a")), 0xFFFF'FFFEu);
    EXPECT_EQ(queue.push(std::string("b")), 0xFFFF'FFFFu);
    EXPECT_EQ(queue.push(std::string("c")), 0u);
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(std::get<std::string>(*queue.take(0xFFFF'FFFFu)), "b");
    EXPECT_EQ(std::get<std::string>(*queue.take(0u)), "c");
}

struct MessageReplyRow {
    const char* name;
    std::string command;
    bool blocked;
    zarn::bridge::Response response;
    std::string script;
};

TEST(MessageReply, FallbackEncodings) {
    using zarn::bridge::Response;
    const std::string rc = "window.__BRIDGE_INTERNALS__.runCallback(";
    const std::vector<MessageReplyRow> rows = {
        {"error", "c", false, Response::error("boom"), rc + "2, \"boom\")"},
        {"scalar JSON", "c", false, Response::json("\"0.2.6\""), rc + "1, \"0.2.6\")"},
        {"object through a one-shot channel", "c", false, Response::json("{\"a\":1}"), rc + "1, {\"a\":1})"},
        {"object when the scheme is blocked", "c", true, Response::json("{\"a\":1}"), rc + "1, {\"a\":1})"},
        {"bytes through a one-shot channel", "c", false, Response::raw({1, 2}),
         rc + "1, new Uint8Array([1,2]).buffer)"},
        {"bytes when blocked", "c", true, Response::raw({1, 2}), rc + "1, [1,2])"},
        {"bytes of the fetch command", "plugin:__BRIDGE_CHANNEL__|fetch", false, Response::raw({3}),
         rc + "1, [3])"},
        {"large object when blocked", "c", true, Response::json(json_of_size(10241)),
         rc + "1, JSON.parse('" + json_of_size(10241) + "'))"},
        {"large object of the fetch command", "plugin:__BRIDGE_CHANNEL__|fetch", false,
         Response::json(json_of_size(10241)), rc + "1, JSON.parse('" + json_of_size(10241) + "'))"},
    };
    // The transport reads from the dispatcher's table whether an answer may be parked.
    const zarn::bridge::Dispatcher tables({}, nullptr);
    for (const auto& row : rows) {
        ChannelDataQueue queue;
        zarn::bridge::Request request;
        request.command = row.command;
        request.success_id = 1;
        request.error_id = 2;
        request.custom_protocol_blocked = row.blocked;
        request.answer_never_parked = tables.answer_never_parked(row.command);
        zarn::bridge::Response response = row.response;
        EXPECT_EQ(zarn::bridge::message_reply_script(request, std::move(response), queue), row.script)
            << row.name;
        EXPECT_EQ(queue.size(), 0u) << row.name;
    }
    // A large object on the fallback without the blocked flag goes through the fetch command.
    ChannelDataQueue queue;
    zarn::bridge::Request request;
    request.command = "c";
    request.success_id = 1;
    const std::string script =
        zarn::bridge::message_reply_script(request, Response::json(json_of_size(9000)), queue);
    EXPECT_NE(script.find("runCallback(1, value)"), std::string::npos);
    EXPECT_EQ(queue.size(), 1u);
}

TEST(SchemeReply, ResponseTable) {
    using zarn::bridge::Response;
    using Headers = zarn::platform::HeaderList;
    const Headers cors = {{"Access-Control-Allow-Origin", "*"},
                          {"Access-Control-Expose-Headers", "Bridge-Response"}};
    const auto with = [&cors](std::string type, std::string outcome) {
        Headers headers{{"Content-Type", type}};
        headers.insert(headers.end(), cors.begin(), cors.end());
        if (!outcome.empty()) {
            headers.emplace_back("Bridge-Response", outcome);
        }
        return headers;
    };
    auto ok = zarn::bridge::scheme_reply(Response::json("1"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(zarn::bridge::scheme_outcome(ok), "ok");
    EXPECT_EQ(ok.content_type, "application/json");
    EXPECT_EQ(ok.headers, with("application/json", "ok"));
    EXPECT_EQ(std::get<std::string>(ok.body), "1");
    // The bytes are moved into the body: the same buffer, not a copy of it.
    zarn::bridge::Bytes data(4096, 7);
    const auto* buffer = data.data();
    auto bytes = zarn::bridge::scheme_reply(Response::raw(std::move(data)));
    EXPECT_EQ(zarn::bridge::scheme_outcome(bytes), "ok");
    EXPECT_EQ(bytes.content_type, "application/octet-stream");
    EXPECT_EQ(bytes.headers, with("application/octet-stream", "ok"));
    ASSERT_TRUE(std::holds_alternative<zarn::bridge::Bytes>(bytes.body));
    EXPECT_EQ(std::get<zarn::bridge::Bytes>(bytes.body).size(), 4096u);
    EXPECT_EQ(std::get<zarn::bridge::Bytes>(bytes.body).data(), buffer);
    auto error = zarn::bridge::scheme_reply(Response::error("no"));
    EXPECT_EQ(error.status, 200);
    EXPECT_EQ(zarn::bridge::scheme_outcome(error), "error");
    EXPECT_EQ(error.content_type, "application/json");
    EXPECT_EQ(error.headers, with("application/json", "error"));
    EXPECT_EQ(std::get<std::string>(error.body), "\"no\"");
    auto options = zarn::bridge::scheme_options_reply();
    EXPECT_EQ(options.status, 200);
    Headers preflight = cors;
    preflight.emplace_back("Access-Control-Allow-Headers", "*");
    EXPECT_EQ(options.headers, preflight);
    EXPECT_TRUE(std::get<std::string>(options.body).empty());
    auto refused = zarn::bridge::scheme_text_reply(405, "only POST and OPTIONS are allowed");
    EXPECT_EQ(refused.status, 405);
    EXPECT_EQ(refused.content_type, "text/plain");
    EXPECT_EQ(refused.headers, with("text/plain", ""));
    EXPECT_TRUE(zarn::bridge::scheme_outcome(refused).empty());
    EXPECT_EQ(std::get<std::string>(refused.body), "only POST and OPTIONS are allowed");
}

}  // namespace
