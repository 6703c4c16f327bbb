// The custom-scheme request parser and the posted-message parser.
#include "bridge/parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_util.hpp"
#include "tests/support/body_reader.hpp"

namespace {

using zarn::bridge::Headers;

// The baseline request that passes every header check. Tests derive their inputs from it by
// changing one or two headers, so an expected refusal can only come from that change. It has no
// Content-Length, and its two ids differ so that a mix-up between them would show.
const Headers k_good = {
    {"Content-Type", "application/json"},
    {"Bridge-Invoke-Key", "key"},
    {"Origin", "https://app.zarn.example"},
    {"Bridge-Callback", "1"},
    {"Bridge-Error", "2"},
};

// `base` with header `name` replaced by `value`, or removed when `value` is null.
Headers with(const Headers& base, const std::string& name, const char* value) {
    // Copies the headers in order and compares names exactly, case included. A name that `base`
    // lacks adds nothing, so this cannot introduce a new header. An empty `value` is not null: the
    // header stays, with an empty value. Calls nest to change two headers, as in the row that sets
    // Content-Type to "x" and then drops the key.
    Headers out;
    for (const auto& header : base) {
        if (header.first != name) {
            out.push_back(header);
        } else if (value != nullptr) {
            out.emplace_back(name, value);
        }
    }
    return out;
}

// One refused request. `error` is compared with the whole message, not a part of it, so a change
// of wording in the parser has to be made here too.
struct Refusal {
    const char* name;
    Headers headers;
    std::string body;
    std::string error;
};

// Rows with two defects fix the order of the checks, because the message must name the earlier
// one: content type, then key, origin, callback, error and last the body. The body "{not json" in
// "error before body" would fail by itself, yet the Bridge-Error message has to win.
TEST(SchemeParser, RefusalsInCheckOrder) {
    // Visible means printable ASCII here: 0x01, tab, 0x7F and the two bytes C3 A9 are all refused
    // as "must be a string", before any numeric or URL check. 4294967296 is 2^32, one more than a
    // 32-bit id holds. "Text/HTML; charset=utf-8" is reported as text/html, so the type is
    // lowercased and its parameters are cut off before it goes into the message.
    const std::vector<Refusal> cases = {
        {"content type not a media type", with(k_good, "Content-Type", "json"), "{}", "unknown content type"},
        {"content type empty", with(k_good, "Content-Type", ""), "{}", "unknown content type"},
        {"text after the subtype", with(k_good, "Content-Type", "application/json x"), "{}",
         "unknown content type"},
        // The content-type check comes before the key check.
        {"bad type and no key", with(with(k_good, "Content-Type", "x"), "Bridge-Invoke-Key", nullptr), "{}",
         "unknown content type"},
        {"key absent", with(k_good, "Bridge-Invoke-Key", nullptr), "{}", "missing Bridge-Invoke-Key header"},
        {"key not visible", with(k_good, "Bridge-Invoke-Key", "k\x01"), "{}",
         "Bridge invoke key header value must be a string"},
        {"key with tab", with(k_good, "Bridge-Invoke-Key", "k\tk"), "{}",
         "Bridge invoke key header value must be a string"},
        {"key before origin", with(with(k_good, "Bridge-Invoke-Key", nullptr), "Origin", nullptr), "{}",
         "missing Bridge-Invoke-Key header"},
        {"origin absent", with(k_good, "Origin", nullptr), "{}", "missing Origin header"},
        {"origin not visible", with(k_good, "Origin", "https://\xC3\xA9.example"), "{}",
         "Origin header value must be a string"},
        {"origin opaque", with(k_good, "Origin", "null"), "{}", "Origin header is not a valid URL"},
        {"origin relative", with(k_good, "Origin", "/x"), "{}", "Origin header is not a valid URL"},
        {"origin before callback", with(with(k_good, "Origin", nullptr), "Bridge-Callback", nullptr), "{}",
         "missing Origin header"},
        {"callback absent", with(k_good, "Bridge-Callback", nullptr), "{}", "missing Bridge-Callback header"},
        {"callback not visible", with(k_good, "Bridge-Callback", "1\x7F"), "{}",
         "Bridge callback header value must be a string"},
        {"callback negative", with(k_good, "Bridge-Callback", "-7"), "{}",
         "Bridge callback header value must be a numeric string"},
        {"callback lone plus", with(k_good, "Bridge-Callback", "+"), "{}",
         "Bridge callback header value must be a numeric string"},
        {"callback beyond 32 bits", with(k_good, "Bridge-Callback", "4294967296"), "{}",
         "Bridge callback header value must be a numeric string"},
        {"callback before error", with(with(k_good, "Bridge-Callback", nullptr), "Bridge-Error", nullptr),
         "{}", "missing Bridge-Callback header"},
        {"error absent", with(k_good, "Bridge-Error", nullptr), "{}", "missing Bridge-Error header"},
        {"error not visible", with(k_good, "Bridge-Error", "\t2"), "{}",
         "Bridge error header value must be a string"},
        {"error not numeric", with(k_good, "Bridge-Error", "two"), "{}",
         "Bridge error header value must be a numeric string"},
        {"error before body", with(k_good, "Bridge-Error", "x"), "{not json",
         "Bridge error header value must be a numeric string"},
        {"other media type", with(k_good, "Content-Type", "text/plain"), "hello",
         "content type text/plain is not implemented"},
        {"other media type with parameters", with(k_good, "Content-Type", "Text/HTML; charset=utf-8"), "x",
         "content type text/html is not implemented"},
    };
    for (const auto& c : cases) {
        const zarn::bridge::SchemeInput input{"/plugin%3Aapp%7Cversion", c.headers,
                                              zarn::test::body_from(c.body)};
        auto parsed = zarn::bridge::parse_scheme_request(input);
        // The ASSERT ends the whole test at the first row that parses, so error() below is read
        // only from a result that failed.
        ASSERT_FALSE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed.error().message, c.error) << c.name;
    }
}

// The expected text is taken from parse_json on the same input instead of being spelled out. The
// test thus holds the scheme parser to passing the JSON message on unchanged, whatever that
// message says.
TEST(SchemeParser, JsonParseErrorIsTheParsersMessage) {
    const zarn::bridge::SchemeInput input{"/x", k_good, zarn::test::body_from("{\"a\":")};
    auto parsed = zarn::bridge::parse_scheme_request(input);
    ASSERT_FALSE(parsed.has_value());
    auto direct = zarn::parse_json("{\"a\":");
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(parsed.error().message, direct.error().message);
}

// The path loses its leading slash and its percent escapes: %3A becomes a colon and %7C a bar,
// which gives "plugin:app|version". The callback "+7" shows that a leading plus is allowed before
// digits, while the lone "+" of the refusal table is not.
TEST(SchemeParser, AcceptsAndDecodes) {
    const zarn::bridge::SchemeInput input{"/plugin%3Aapp%7Cversion", with(k_good, "Bridge-Callback", "+7"),
                                          zarn::test::body_from(R"({"a":1})")};
    auto parsed = zarn::bridge::parse_scheme_request(input);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->command, "plugin:app|version");
    // Bridge-Callback fills success_id and Bridge-Error fills error_id. The values 7 and 2 differ,
    // so swapped ids would fail here.
    EXPECT_EQ(parsed->success_id, 7u);
    EXPECT_EQ(parsed->error_id, 2u);
    EXPECT_EQ(parsed->invoke_key, "key");
    EXPECT_EQ(parsed->origin.host, "app.zarn.example");
    // Checked first because std::get throws when the variant holds the other alternative.
    ASSERT_TRUE(std::holds_alternative<boost::json::value>(parsed->body));
    EXPECT_EQ(zarn::to_json(std::get<boost::json::value>(parsed->body)), R"({"a":1})");
    // The headers the parser has already used, such as the key and the ids, still stay in the
    // request's list: five go in and five come out.
    EXPECT_EQ(parsed->headers.size(), k_good.size());
}

// 4294967295 is 2^32 - 1. Together with the refused 4294967296 in the table above, it fixes both
// sides of the id limit.
TEST(SchemeParser, LargestCallbackIdIsAccepted) {
    const zarn::bridge::SchemeInput input{"/x", with(k_good, "Bridge-Callback", "4294967295"),
                                          zarn::test::body_from("{}")};
    auto parsed = zarn::bridge::parse_scheme_request(input);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->success_id, 4294967295u);
}

// One accepted request. `bytes` tells which alternative the body must hold: when true, the raw
// data is compared with `body` and `json` goes unused; when false, the value is serialized and
// compared with `json`.
struct BodyCase {
    const char* name;
    const char* path;
    const char* content_type;  // null: header absent
    std::string body;
    std::string command;
    bool bytes;
    std::string json;
};

TEST(SchemeParser, BodiesAndCommandNames) {
    // A missing or non-visible content type falls back to raw bytes, whereas a visible but
    // malformed one is refused in the table above. The two-byte body needs its explicit length,
    // since a plain literal would end at the leading zero. %FF is not valid UTF-8 and turns into
    // EF BF BD, the encoding of U+FFFD; the literal is split there because "b" is a hex digit and
    // would be read as part of the \xBD escape.
    const std::vector<BodyCase> cases = {
        {"empty JSON body is an empty object", "/x", "application/json", "", "x", false, "{}"},
        {"JSON with charset parameter", "/x", "application/json; charset=utf-8", "[1]", "x", false, "[1]"},
        {"JSON media type in capitals", "/x", "Application/JSON", "null", "x", false, "null"},
        {"JSON with tab before parameter", "/x", "application/json\t;charset=utf-8", "1", "x", false, "1"},
        {"absent type is octet-stream", "/x", nullptr, "abc", "x", true, ""},
        {"non-visible type is octet-stream", "/x", "application/json\x01", "abc", "x", true, ""},
        {"octet-stream", "/x", "application/octet-stream", std::string("\0\1", 2), "x", true, ""},
        {"empty path is the empty command", "", "application/json", "", "", false, "{}"},
        {"root path is the empty command", "/", "application/json", "", "", false, "{}"},
        {"invalid UTF-8 is replaced", "/a%FFb", "application/json", "",
         "a\xEF\xBF\xBD"
         "b",
         false, "{}"},
        {"service without operation", "/plugin%3Aapp", "application/json", "", "plugin:app", false, "{}"},
    };
    for (const auto& c : cases) {
        // A null content_type makes with() drop the header, which is how the "absent type" row
        // gets its input.
        Headers headers = with(k_good, "Content-Type", c.content_type);
        const zarn::bridge::SchemeInput input{c.path, headers, zarn::test::body_from(c.body)};
        auto parsed = zarn::bridge::parse_scheme_request(input);
        ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message;
        EXPECT_EQ(parsed->command, c.command) << c.name;
        if (c.bytes) {
            ASSERT_TRUE(std::holds_alternative<zarn::bridge::Bytes>(parsed->body)) << c.name;
            const auto& bytes = std::get<zarn::bridge::Bytes>(parsed->body);
            // Building the string from iterators keeps zero bytes, so the octet-stream row
            // compares both of its bytes.
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.body) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<boost::json::value>(parsed->body)) << c.name;
            EXPECT_EQ(zarn::to_json(std::get<boost::json::value>(parsed->body)), c.json) << c.name;
        }
    }
}

// The headers are written out in full because with() matches names exactly and k_good has only one
// spelling. The origin also shows that a scheme other than http or https is accepted.
TEST(SchemeParser, HeaderNamesAreCaseInsensitive) {
    const Headers headers = {{"content-type", "application/json"},
                             {"bridge-invoke-key", "k"},
                             {"origin", "shell://localhost"},
                             {"BRIDGE-CALLBACK", "1"},
                             {"bridge-error", "2"}};
    const zarn::bridge::SchemeInput input{"/x", headers, zarn::test::body_from("")};
    auto parsed = zarn::bridge::parse_scheme_request(input);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->origin.scheme, "shell");
}

// One posted message. Its `text` holds everything, ids and key included, that the scheme transport
// carries in separate headers.
struct MessageCase {
    const char* name;
    std::string text;
    std::string error;  // empty: parses
};

TEST(MessageParser, RequiredMembersAndDefaults) {
    // The key member is kept apart so that a row can append it along with the closing brace. Each
    // raw string it is added to therefore has to end in a comma.
    const std::string key = R"("__BRIDGE_INVOKE_KEY__":"k")";
    // A null payload counts as present; only a payload that is left out is a missing field.
    // Options may be absent or null, but once given, their members are type-checked: a header
    // value must be a string and the blocked flag a boolean. Ids follow the same limit as in the
    // scheme parser, with 4294967295 accepted and 4294967296 refused.
    const std::vector<MessageCase> cases = {
        {"complete",
         R"({"cmd":"c","callback":1,"error":2,"payload":{},"options":{"headers":{"A":"b"}},)" + key + "}",
         ""},
        {"options absent", R"({"cmd":"c","callback":1,"error":2,"payload":null,)" + key + "}", ""},
        {"options null", R"({"cmd":"c","callback":1,"error":2,"payload":1,"options":null,)" + key + "}", ""},
        {"unknown members ignored", R"({"cmd":"c","x":1,"callback":1,"error":2,"payload":1,)" + key + "}",
         ""},
        {"cmd missing", R"({"callback":1,"error":2,"payload":{},)" + key + "}", "missing field `cmd`"},
        {"callback missing", R"({"cmd":"c","error":2,"payload":{},)" + key + "}", "missing field `callback`"},
        {"error missing", R"({"cmd":"c","callback":1,"payload":{},)" + key + "}", "missing field `error`"},
        {"payload missing", R"({"cmd":"c","callback":1,"error":2,)" + key + "}", "missing field `payload`"},
        {"key missing", R"({"cmd":"c","callback":1,"error":2,"payload":{}})",
         "missing field `__BRIDGE_INVOKE_KEY__`"},
        {"cmd not a string", R"({"cmd":5,"callback":1,"error":2,"payload":{},)" + key + "}",
         "invalid type: integer 5, expected a string"},
        {"callback negative", R"({"cmd":"c","callback":-1,"error":2,"payload":{},)" + key + "}",
         "invalid value: integer -1, expected u32"},
        {"callback largest", R"({"cmd":"c","callback":4294967295,"error":2,"payload":{},)" + key + "}", ""},
        {"callback too large", R"({"cmd":"c","callback":4294967296,"error":2,"payload":{},)" + key + "}",
         "invalid value: integer 4294967296, expected u32"},
        {"callback a string", R"({"cmd":"c","callback":"1","error":2,"payload":{},)" + key + "}",
         "invalid type: string \"1\", expected u32"},
        {"header value not a string",
         R"({"cmd":"c","callback":1,"error":2,"payload":{},"options":{"headers":{"A":1}},)" + key + "}",
         "invalid type: integer 1, expected a string"},
        {"blocked flag not boolean",
         R"({"cmd":"c","callback":1,"error":2,"payload":{},"options":{"customProtocolIpcBlocked":"yes"},)" +
             key + "}",
         "invalid type: string \"yes\", expected a boolean"},
        {"not an object", "[1]", "invalid type: array, expected a message object"},
    };
    // The accepted rows must all use the command "c" and the key "k", because the checks below are
    // shared and do not look at the row.
    for (const auto& c : cases) {
        auto parsed = zarn::bridge::parse_message_request(c.text, "https://app.zarn.example/dashboard");
        if (c.error.empty()) {
            ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message;
            EXPECT_EQ(parsed->command, "c");
            EXPECT_EQ(parsed->invoke_key, "k");
            // The origin comes from the URL passed as the second argument, not from the message
            // text, and it keeps the path of that URL.
            EXPECT_EQ(parsed->origin.path, "/dashboard");
            EXPECT_EQ(parsed->transport, zarn::bridge::Transport::message);
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.name;
            EXPECT_EQ(parsed.error().message, c.error) << c.name;
        }
    }
}

TEST(MessageParser, ReadsOptions) {
    auto parsed = zarn::bridge::parse_message_request(
        R"({"cmd":"c","callback":1,"error":2,"payload":[1],"options":{"headers":{"Bridge-Channel-Id":"4"},"customProtocolIpcBlocked":true},"__BRIDGE_INVOKE_KEY__":"k"})",
        "shell://localhost/index.html");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_TRUE(parsed->custom_protocol_blocked);
    // An ASSERT, because indexing the first header of an empty list below would be undefined.
    ASSERT_EQ(parsed->headers.size(), 1u);
    EXPECT_EQ(parsed->headers[0].second, "4");
    EXPECT_EQ(parsed->origin.scheme, "shell");
    EXPECT_EQ(zarn::to_json(std::get<boost::json::value>(parsed->body)), "[1]");
}

}  // namespace

namespace {

// A body reader that hands out at most `piece` bytes per read and counts its calls.
struct PieceReader {
    std::string body;
    std::size_t piece;
    // Counts every read, including one that returns 0 at the end of the body, so a count of 0
    // proves that the parser never touched the body.
    std::size_t calls = 0;
    // Stays within 0 and body.size(), because each read advances it by no more than what is left.
    // The unsigned subtraction in reader() relies on that and cannot wrap.
    std::size_t offset = 0;

    // The returned function captures `this` and moves `offset` and `calls` in this object. The
    // PieceReader must therefore outlive it and stay in place, which is why the tests keep it in a
    // named local. A second reader from the same object would continue where the first stopped.
    zarn::bridge::BodyReader reader() {
        return [this](std::span<char> buffer) -> zarn::Result<std::size_t> {
            ++calls;
            // The smallest of the room offered, the piece size and the rest of the body. Ten bytes
            // with a piece of 3 come out as 3, 3, 3 and 1, given a buffer of at least 3, and the
            // next read returns 0, which marks the end.
            const std::size_t n = std::min({buffer.size(), piece, body.size() - offset});
            std::copy_n(body.data() + offset, n, buffer.data());
            offset += n;
            return n;
        };
    }
};

// The first request lacks a header and the second has a media type that is not implemented. Both
// bodies could be read without trouble, so the zero counts show that the refusal was decided from
// the headers alone.
TEST(SchemeParser, BodyIsReadOnlyAfterTheHeaderChecks) {
    PieceReader source{"{}", 1};
    const zarn::bridge::SchemeInput input{"/x", with(k_good, "Bridge-Error", nullptr), source.reader()};
    EXPECT_FALSE(zarn::bridge::parse_scheme_request(input).has_value());
    EXPECT_EQ(source.calls, 0u);
    PieceReader other{"hello", 1};
    const zarn::bridge::SchemeInput refused{"/x", with(k_good, "Content-Type", "text/plain"), other.reader()};
    EXPECT_FALSE(zarn::bridge::parse_scheme_request(refused).has_value());
    EXPECT_EQ(other.calls, 0u);
}

TEST(SchemeParser, LargeBodiesArriveInPieces) {
    // A JSON string of 200 KiB in pieces of 7 bytes, and the same as raw bytes in pieces of
    // 70000: both arrive whole.
    const std::string text(200 * 1024, 'q');
    // The document has 204811 bytes, 9 before the text and 2 after it. The first piece ends right
    // after the quoted name and before the colon, so the parser has to carry its state across
    // reads.
    PieceReader json{"{\"text\":\"" + text + "\"}", 7};
    auto parsed = zarn::bridge::parse_scheme_request(zarn::bridge::SchemeInput{"/x", k_good, json.reader()});
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(std::get<boost::json::value>(parsed->body).at("text").as_string(), text);
    // A read hands out 70000 bytes only if the parser's buffer has room for them; with less room,
    // the buffer size decides the piece.
    PieceReader bytes{text, 70000};
    auto raw = zarn::bridge::parse_scheme_request(zarn::bridge::SchemeInput{
        "/x", with(k_good, "Content-Type", "application/octet-stream"), bytes.reader()});
    ASSERT_TRUE(raw.has_value()) << raw.error().message;
    const auto& data = std::get<zarn::bridge::Bytes>(raw->body);
    EXPECT_EQ(std::string(data.begin(), data.end()), text);
}

// The cap is inclusive: ten bytes pass with a cap of 10 and are refused with a cap of 9. It
// applies to JSON and raw bodies alike, and to the announced length as well as to the bytes that
// arrive.
TEST(SchemeParser, BodyOverTheCapIsRefusedWithItsText) {
    struct Case {
        const char* name;
        const char* content_type;
        const char* content_length;  // nullptr: none
        std::string body;
        std::uint64_t cap;
        bool ok;
        std::size_t max_reads;  // reads the parser may make before it answers
    };
    // Exactly ten characters, which the caps of 10 and 9 below depend on. With five spaces
    // appended it is 15 bytes against a cap of 12: the JSON value is complete within the cap, but
    // the trailing blanks count towards the size too.
    const std::string ten = "[1,2,3,45]";
    const std::vector<Case> cases = {
        {"json at the cap", "application/json", nullptr, ten, 10, true, 100},
        {"json one byte over", "application/json", nullptr, ten, 9, false, 100},
        {"bytes at the cap", "application/octet-stream", nullptr, "0123456789", 10, true, 100},
        {"bytes one byte over", "application/octet-stream", nullptr, "01234567890", 10, false, 100},
        // An announced length over the cap is refused before any body byte is read...
        {"announced over the cap", "application/octet-stream", "11", "0123456789", 10, false, 0},
        // ...and a false small announcement does not let a longer body through.
        {"announced under, sent over", "application/json", "2", ten + "     ", 12, false, 100},
        {"empty json body under any cap", "application/json", nullptr, "", 1, true, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers headers = with(k_good, "Content-Type", c.content_type);
        if (c.content_length != nullptr) {
            // Appended directly, since k_good has no Content-Length for with() to replace.
            headers.emplace_back("Content-Length", c.content_length);
        }
        // Pieces of 3 make the total cross the cap partway through: 11 bytes add up as 3, 6, 9 and
        // 11 against a cap of 10.
        PieceReader source{c.body, 3};
        auto parsed = zarn::bridge::parse_scheme_request(
            zarn::bridge::SchemeInput{"/x", std::move(headers), source.reader(), c.cap});
        // Checked for accepted and refused rows alike. The limit of 100 is far above what these
        // short bodies need, while 0 forbids even a single read.
        EXPECT_LE(source.calls, c.max_reads);
        if (c.ok) {
            EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
        } else {
            ASSERT_FALSE(parsed.has_value());
            // The message names the limit and not the size that was sent or announced.
            EXPECT_EQ(parsed.error().message,
                      "request body too large (limit " + std::to_string(c.cap) + " bytes)");
        }
    }
    // The header checks still come first: a refused header is named, not the size.
    PieceReader big{std::string(100, 'x'), 10};
    auto parsed = zarn::bridge::parse_scheme_request(
        zarn::bridge::SchemeInput{"/x", with(k_good, "Origin", nullptr), big.reader(), 10});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, "missing Origin header");
    EXPECT_EQ(big.calls, 0u);
}

TEST(SchemeParser, JsonErrorsAcrossPiecesNameTheWholeOffset) {
    // The misplaced bracket is at offset 10, in the sixth piece of 2 bytes. The message has to
    // equal the one from parsing the whole text at once, so a position counted from the start of a
    // piece would not match.
    PieceReader broken{"[1, 2, 3, ]", 2};
    auto parsed =
        zarn::bridge::parse_scheme_request(zarn::bridge::SchemeInput{"/x", k_good, broken.reader()});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, zarn::parse_json("[1, 2, 3, ]").error().message);
    // The first value is complete after two bytes, but the parser must read on and refuse the
    // second one instead of answering early.
    PieceReader trailing{"{} {}", 1};
    auto extra =
        zarn::bridge::parse_scheme_request(zarn::bridge::SchemeInput{"/x", k_good, trailing.reader()});
    ASSERT_FALSE(extra.has_value());
    EXPECT_EQ(extra.error().message, zarn::parse_json("{} {}").error().message);
}

// The headers are all good, so the parser gets as far as reading the body. The reader's own error
// text becomes the refusal, with nothing added.
TEST(SchemeParser, ReadFailureIsTheRefusalText) {
    const zarn::bridge::BodyReader failing = [](std::span<char>) -> zarn::Result<std::size_t> {
        return zarn::fail("connection reset");
    };
    auto parsed = zarn::bridge::parse_scheme_request(zarn::bridge::SchemeInput{"/x", k_good, failing});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, "connection reset");
}

TEST(SchemeParser, EachRequestGetsItsOwnOrigin) {
    // Requests from several origins in turn, in one thread, as the engine sends them: each is
    // read as its own Origin header, whatever came before it (also after a refused one).
    const char* const origins[] = {"https://app.zarn.example", "http://127.0.0.1:47301",
                                   "https://app.zarn.example", "null",
                                   "shell://localhost",        "http://127.0.0.1:47301"};
    // Matches `origins` by index, so both arrays need the same number of entries in the same
    // order. A null scheme marks an origin that must be refused, and a port of -1 means that the
    // origin names none.
    const struct {
        const char* scheme;
        const char* host;
        int port;
    } expected[] = {{"https", "app.zarn.example", -1}, {"http", "127.0.0.1", 47301},
                    {"https", "app.zarn.example", -1}, {nullptr, nullptr, 0},
                    {"shell", "localhost", -1},        {"http", "127.0.0.1", 47301}};
    for (std::size_t i = 0; i < std::size(origins); ++i) {
        auto parsed = zarn::bridge::parse_scheme_request(
            {"/x", with(k_good, "Origin", origins[i]), zarn::test::body_from("{}")});
        if (expected[i].scheme == nullptr) {
            ASSERT_FALSE(parsed.has_value()) << origins[i];
            EXPECT_EQ(parsed.error().message, "Origin header is not a valid URL");
            // A refused request has no origin to compare; the loop goes on, so that the entries
            // after it show they are unaffected by the refusal.
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << origins[i] << ": " << parsed.error().message;
        // The origin keeps the header text exactly as sent, next to the parts parsed from it.
        EXPECT_EQ(parsed->origin.text, origins[i]);
        EXPECT_EQ(parsed->origin.scheme, expected[i].scheme) << origins[i];
        EXPECT_EQ(parsed->origin.host, expected[i].host) << origins[i];
        EXPECT_EQ(parsed->origin.port, expected[i].port) << origins[i];
    }
}

}  // namespace
