// The updater service's pieces that need no engine: the argument table, the per-web-view
// resource table, the update description and the progress events as the page reads them.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bridge/args.hpp"
#include "tests/support/row_name.hpp"
#include "update/shell/command_args.hpp"
#include "update/shell/resource_table.hpp"
#include "update/shell/update_json.hpp"

namespace zarn::update {
namespace {

// Turns JSON bodies, records and ids into results and compares them with exact texts. The argument
// tests wrap a body in a bridge::ArgumentReader under a command name and pass it to a read
// function, which yields either a filled struct or an error whose message is compared whole. Table
// rows use a null pointer to pick the branch: a null error in a CheckCase means the read succeeds,
// while a null expected text in a DescriptionCase means the description fails. The resource table
// tests hand entries in, keep the ids they get back and look them up or close them. Each test
// builds its own table and records, so their order does not matter.
boost::json::value body_of(std::string_view json) {
    return boost::json::parse(json);
}

// A boost::json object keeps its keys in insertion order when serialized, so comparing this text
// checks the order of the keys as well as their values.
std::string text_of(const boost::json::object& object) {
    return boost::json::serialize(object);
}

// ---- check's arguments -------------------------------------------------------------------

struct CheckCase {
    // Streamed into the checks of the test body, so a failure names the row it came from.
    const char* name = nullptr;
    const char* body = nullptr;
    const char* error = nullptr;  // nullptr: reads; then the fields below are what came out
    // Compared as a whole vector: the number and the order of the pairs count, and a name given
    // twice must appear twice.
    std::vector<Header> headers;
    // Absent and zero are different results. The empty object expects no timeout at all, while
    // `{"timeout":0}` expects one that is set and counts 0 ms.
    std::optional<long long> timeout_ms;
    std::optional<std::string> proxy;
    std::optional<std::string> target;
    VersionRule rule = VersionRule::newer_only;
};

// Makes a row that must be read without error. The default arguments are what the reader has to
// produce for keys that are missing or null, so a row lists only what differs. error stays null,
// which sends the test into its success branch.
CheckCase reads(const char* name, const char* body, std::vector<Header> headers = {},
                std::optional<long long> timeout_ms = std::nullopt,
                std::optional<std::string> proxy = std::nullopt,
                std::optional<std::string> target = std::nullopt,
                VersionRule rule = VersionRule::newer_only) {
    CheckCase c;
    c.name = name;
    c.body = body;
    c.headers = std::move(headers);
    c.timeout_ms = timeout_ms;
    c.proxy = std::move(proxy);
    c.target = std::move(target);
    c.rule = rule;
    return c;
}

// Makes a row that must be refused. The non-null error sends the test into its failure branch,
// which returns before the remaining fields, left at their defaults here, are looked at.
CheckCase refuses(const char* name, const char* body, const char* error) {
    CheckCase c;
    c.name = name;
    c.body = body;
    c.error = error;
    return c;
}

class CheckArguments : public testing::TestWithParam<CheckCase> {};

// Every row is read under the command name `check`, which is why the expected texts contain that
// name. A changed name here would break all the refusal rows at once.
TEST_P(CheckArguments, ReadsOrNamesTheFault) {
    const CheckCase& c = GetParam();
    const bridge::Body body = body_of(c.body);
    auto options = read_check_arguments(bridge::ArgumentReader("check", body));
    if (c.error != nullptr) {
        // A fatal check, because the next line reads the error, which only a failed result holds.
        ASSERT_FALSE(options) << c.name;
        EXPECT_EQ(options.error().message, c.error) << c.name;
        return;
    }
    // gtest evaluates the streamed text only when the check fails, so error() is not called on a
    // result that holds options.
    ASSERT_TRUE(options) << c.name << ": " << options.error().message;
    EXPECT_EQ(options->headers, c.headers) << c.name;
    // The expected side decides which check runs, and the timeout is asserted to be present before
    // count() dereferences it.
    if (c.timeout_ms) {
        ASSERT_TRUE(options->timeout) << c.name;
        EXPECT_EQ(options->timeout->count(), *c.timeout_ms) << c.name;
    } else {
        EXPECT_FALSE(options->timeout) << c.name;
    }
    EXPECT_EQ(options->proxy, c.proxy) << c.name;
    // The JSON key `target` arrives as platform_override, and `allowDowngrades` arrives as the
    // version rule: true gives any_different, false or absent gives newer_only.
    EXPECT_EQ(options->platform_override, c.target) << c.name;
    EXPECT_EQ(options->version_rule, c.rule) << c.name;
    // No row has a key for this switch, and reading arguments must leave it off even when a proxy
    // is given.
    EXPECT_FALSE(options->no_proxy) << c.name;
}

// The saturating row sends 18446744073709551615, the largest u64. It is above 9223372036854775807,
// the largest long long, which is the expected result; a plain cast would give -1 instead. A real
// -1 is refused and not clamped to zero. The refusal texts name the key and the command first,
// then tell apart a wrong value (-1), a wrong type ("5") and a wrong length (a pair of three).
INSTANTIATE_TEST_SUITE_P(
    Table, CheckArguments,
    testing::Values(
        reads("empty object takes every default", "{}"),
        reads("nulls are absent",
              R"({"headers":null,"timeout":null,"proxy":null,"target":null,"allowDowngrades":null})"),
        reads(
            "all given",
            R"({"headers":[["X-One","1"],["X-Two","2"]],"timeout":1500,"proxy":"http://127.0.0.1:9","target":"linux-x86_64","allowDowngrades":true})",
            {{"X-One", "1"}, {"X-Two", "2"}}, 1500, "http://127.0.0.1:9", "linux-x86_64",
            VersionRule::any_different),
        // Setting by name happens when the updater is built; the reader keeps every pair.
        reads("repeated names are kept for the updater to set by name",
              R"({"headers":[["A","1"],["a","2"]]})", {{"A", "1"}, {"a", "2"}}),
        reads("allowDowngrades false keeps the default rule", R"({"allowDowngrades":false})"),
        reads("timeout beyond a duration's range saturates", R"({"timeout":18446744073709551615})", {},
              std::numeric_limits<long long>::max()),
        reads("timeout zero", R"({"timeout":0})", {}, 0),
        refuses("negative timeout", R"({"timeout":-1})",
                "invalid args `timeout` for command `check`: invalid value: integer -1, expected u64"),
        refuses("timeout as text", R"({"timeout":"5"})",
                "invalid args `timeout` for command `check`: invalid type: string \"5\", expected u64"),
        refuses("headers as an object", R"({"headers":{"A":"1"}})",
                "invalid args `headers` for command `check`: invalid type: object, expected a sequence"),
        refuses("a pair of three", R"({"headers":[["A","1","2"]]})",
                "invalid args `headers` for command `check`: invalid length 3, expected a tuple of size 2"),
        refuses("a pair that is a string", R"({"headers":["A: 1"]})",
                "invalid args `headers` for command `check`: invalid type: string \"A: 1\", expected a tuple "
                "of size 2"),
        refuses("a numeric value", R"({"headers":[["A",1]]})",
                "invalid args `headers` for command `check`: invalid type: integer 1, expected a string"),
        refuses("allowDowngrades as a number", R"({"allowDowngrades":1})",
                "invalid args `allowDowngrades` for command `check`: invalid type: integer 1, expected a "
                "boolean"),
        refuses("target as a number", R"({"target":7})",
                "invalid args `target` for command `check`: invalid type: integer 7, expected a string")),
    test::NameField{});

// The expected text is not written out but taken from set_header called with the same name and
// value. The reader must therefore pass the header error on unchanged, without adding the key or
// the command as it does for its own refusals.
TEST(CheckArgumentsHeaders, AnInvalidHeaderNameFailsWithTheHeaderText) {
    const bridge::Body body = body_of(R"({"headers":[["Bad Name","1"]]})");
    auto options = read_check_arguments(bridge::ArgumentReader("check", body));
    ASSERT_FALSE(options);
    // Only the error of the direct call matters; the list is there because set_header needs one to
    // write to.
    std::vector<Header> probe;
    auto direct = set_header(probe, "Bad Name", "1");
    ASSERT_FALSE(direct);
    EXPECT_EQ(options.error().message, direct.error().message);
}

// Every key of `check` may be missing from a JSON object, yet a raw bytes body does not count as
// an empty object. It is refused at `headers`, with a text that says which kind of payload came
// in.
TEST(CheckArgumentsHeaders, ABytesBodyIsRefusedByKey) {
    const bridge::Body body = bridge::Bytes{1, 2, 3};
    auto options = read_check_arguments(bridge::ArgumentReader("check", body));
    ASSERT_FALSE(options);
    EXPECT_EQ(
        options.error().message,
        "invalid args `headers` for command `check`: command check expected a value for key headers but the "
        "IPC call used a bytes payload");
}

// ---- download's and install's arguments -------------------------------------------------

struct DownloadCase {
    // The generator at the end of the table derives the test's name from this text. gtest wants
    // unique names within a suite, so a new row needs a body of its own.
    const char* body;
    const char* error;
};

class DownloadArgumentsTable : public testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadArgumentsTable, RefusesWithTheBridgeTexts) {
    const bridge::Body body = body_of(GetParam().body);
    auto args = read_download_arguments(bridge::ArgumentReader("download", body));
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error().message, GetParam().error);
}

// With both keys missing, `rid` is the one reported. 4294967296 is one past the largest u32,
// 4294967295, and must be refused, since cutting it to 32 bits would give the id 0. The value "7"
// is refused although it is a number, because the `__CHANNEL__:` prefix is missing. In the last
// row both required keys are good, so the optional timeout is what fails.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadArgumentsTable,
    testing::Values(
        DownloadCase{"{}",
                     "invalid args `rid` for command `download`: command download missing required key rid"},
        DownloadCase{
            R"({"rid":1})",
            "invalid args `onEvent` for command `download`: command download missing required key onEvent"},
        DownloadCase{
            R"({"rid":4294967296,"onEvent":"__CHANNEL__:1"})",
            "invalid args `rid` for command `download`: invalid value: integer 4294967296, expected u32"},
        DownloadCase{
            R"({"rid":1,"onEvent":"7"})",
            "invalid args `onEvent` for command `download`: invalid channel value `7`, expected a string in "
            "the `__CHANNEL__:ID` format"},
        DownloadCase{
            R"({"rid":1,"onEvent":"__CHANNEL__:7","timeout":-5})",
            "invalid args `timeout` for command `download`: invalid value: integer -5, expected u64"}),
    [](const testing::TestParamInfo<DownloadCase>& row) { return test::row_name(row.param.body); });

// One record goes through two requests: keys that a request leaves out must keep the record's
// stored values, and keys that it gives must replace them.
TEST(DownloadArguments, ReadsAndReplacesOnlyWhatIsGiven) {
    UpdateRecord record;
    record.request.headers = {{"X-Old", "1"}};
    record.request.timeout = std::chrono::milliseconds(10);

    const bridge::Body bare = body_of(R"({"rid":3,"onEvent":"__CHANNEL__:42"})");
    auto plain = read_download_arguments(bridge::ArgumentReader("download", bare));
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->rid, 3U);
    EXPECT_EQ(plain->channel_id, 42U);
    // The bare request has neither headers nor a timeout, so X-Old and the 10 ms must come
    // through.
    const UpdateRecord kept = apply_download_arguments(record, *plain);
    EXPECT_EQ(kept.request.headers, record.request.headers);
    EXPECT_EQ(kept.request.timeout, record.request.timeout);

    const bridge::Body full = body_of(
        R"({"rid":3,"onEvent":"__CHANNEL__:42","headers":[["X-New","a"],["X-New","b"]],"timeout":99})");
    // The same reader also serves the combined command; the name passed in only affects the error
    // texts checked elsewhere.
    auto given = read_download_arguments(bridge::ArgumentReader("download_and_install", full));
    ASSERT_TRUE(given) << given.error().message;
    const UpdateRecord replaced = apply_download_arguments(record, *given);
    // The list is replaced as a whole: X-Old is gone, and the two X-New pairs are neither merged
    // nor reduced to the last one.
    const std::vector<Header> expected = {{"X-New", "a"}, {"X-New", "b"}};
    EXPECT_EQ(replaced.request.headers, expected);
    EXPECT_EQ(replaced.request.timeout, std::chrono::milliseconds(99));
}

// The ids 1 and 2 differ so that a reader which swapped the two keys would be caught.
TEST(InstallArguments, BothIdsAreRequired) {
    const bridge::Body ok = body_of(R"({"updateRid":1,"bytesRid":2})");
    auto args = read_install_arguments(bridge::ArgumentReader("install", ok));
    ASSERT_TRUE(args) << args.error().message;
    EXPECT_EQ(args->update_rid, 1U);
    EXPECT_EQ(args->bytes_rid, 2U);

    const bridge::Body missing = body_of(R"({"updateRid":1})");
    auto refused = read_install_arguments(bridge::ArgumentReader("install", missing));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "invalid args `bytesRid` for command `install`: command install missing required key bytesRid");
}

// ---- the resource table -----------------------------------------------------------------

UpdateRecord record_for(std::string version) {
    UpdateRecord record;
    // The expected texts of the description table contain this version as `currentVersion`, so the
    // two must change together.
    record.current_version = "0.2.6";
    record.version = std::move(version);
    return record;
}

// Used for update and package lookups alike, which holds both to the same wording. A failed
// ASSERT_FALSE returns from this helper only; the calling test goes on with its next check.
template <class T>
void expect_invalid(const Result<T>& outcome, std::uint32_t rid) {
    ASSERT_FALSE(outcome) << rid;
    EXPECT_EQ(outcome.error().message, "The resource id " + std::to_string(rid) + " is invalid.");
}

// An id is good only for the kind of entry it was handed out for, even though both kinds live in
// one table and count towards one size.
TEST(ResourceTable, IdsNameOneKindOfEntryEach) {
    ResourceTable table;
    const std::uint32_t update = table.add_update(record_for("1.0.0"));
    const std::uint32_t package = table.add_package(std::make_shared<const std::vector<std::uint8_t>>(3, 7));
    EXPECT_NE(update, package);
    EXPECT_EQ(table.size(), 2U);

    auto found = table.update(update);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "1.0.0");
    auto bytes = table.package(package);
    ASSERT_TRUE(bytes);
    // The first star opens the result, the second the shared pointer inside it.
    EXPECT_EQ(**bytes, std::vector<std::uint8_t>(3, 7));

    // An id of the other kind and an id never handed out read the same.
    expect_invalid(table.update(package), package);
    expect_invalid(table.package(update), update);
    expect_invalid(table.update(4000000000U), 4000000000U);
    expect_invalid(table.package(0), 0);
}

// close reports whether there was an entry to remove: true the first time, false for the repeat. A
// closed id then reads like one that was never given out.
TEST(ResourceTable, ClosedEntriesAreGoneAndTheirIdsInvalid) {
    ResourceTable table;
    const std::uint32_t package = table.add_package(std::make_shared<const std::vector<std::uint8_t>>(1, 1));
    EXPECT_TRUE(table.close(package));
    EXPECT_FALSE(table.close(package));
    expect_invalid(table.package(package), package);
    EXPECT_EQ(table.size(), 0U);
}

// A lookup returns a shared owner of the bytes, so closing the entry drops the table's share only.
// Code that already holds a package can finish with it after the page has closed the id.
TEST(ResourceTable, AHeldPackageOutlivesItsEntry) {
    ResourceTable table;
    const std::uint32_t package = table.add_package(std::make_shared<const std::vector<std::uint8_t>>(5, 9));
    auto held = table.package(package);
    ASSERT_TRUE(held);
    table.close(package);
    EXPECT_EQ(**held, std::vector<std::uint8_t>(5, 9));
}

// Eight threads add 200 updates each, 1600 in all, and the test takes no lock around the calls. A
// lost entry would show in the final size, an id handed out twice in the sorted list.
TEST(ResourceTable, ThreadsGetDistinctIds) {
    ResourceTable table;
    constexpr int k_threads = 8;
    constexpr int k_each = 200;
    // Sized before any thread starts. Each thread then appends only to its own inner list and the
    // outer vector never moves, so the lists need no lock.
    std::vector<std::vector<std::uint32_t>> ids(k_threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        // t is copied because the loop goes on changing it. The table and the lists are captured
        // by reference, which holds because the threads are joined before either goes out of
        // scope.
        threads.emplace_back([&table, &ids, t] {
            for (int i = 0; i < k_each; ++i) {
                ids[t].push_back(table.add_update(record_for("1.0." + std::to_string(i))));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<std::uint32_t> all;
    for (const auto& some : ids) {
        all.insert(all.end(), some.begin(), some.end());
    }
    // Sorting puts equal ids next to each other, so a search for equal neighbours that reaches the
    // end proves them all distinct.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(table.size(), static_cast<std::size_t>(k_threads * k_each));
}

// ---- the update description and the events ---------------------------------------------

struct DescriptionCase {
    const char* name;
    std::optional<DateTime> date;
    std::optional<std::string> body;
    // Parsed and placed under `rawJson` as it is, so keys that the record has no field for, such
    // as `extra`, must survive.
    const char* raw;
    const char* expected;  // nullptr: fails with "Failed to format date"
};

class Description : public testing::TestWithParam<DescriptionCase> {};

TEST_P(Description, KeysInOrderAndDateWrittenBack) {
    const DescriptionCase& c = GetParam();
    // The pre-release and build parts have to come out untouched. The first row's raw feed has a
    // leading `v` that the record lacks, which shows that `version` and `rawJson` are written from
    // separate sources.
    UpdateRecord record = record_for("1.2.3-beta.1+7");
    record.date = c.date;
    record.body = c.body;
    record.raw_json = boost::json::parse(c.raw);
    auto description = update_description(17, record);
    if (c.expected == nullptr) {
        ASSERT_FALSE(description) << c.name;
        EXPECT_EQ(description.error().message, "Failed to format date") << c.name;
        return;
    }
    ASSERT_TRUE(description) << c.name << ": " << description.error().message;
    EXPECT_EQ(text_of(*description), c.expected) << c.name;
}

// An offset of 0 is written as `Z` and one of 120 minutes as `+02:00`; 500000000 nanoseconds
// become `.5`, without trailing zeros. Empty notes stay an empty string, while missing ones become
// null. The year 10000 does not fit the four digits of an RFC 3339 date, and it makes the whole
// description fail instead of yielding a null date.
INSTANTIATE_TEST_SUITE_P(
    Table, Description,
    testing::Values(
        DescriptionCase{
            "no date, no notes", std::nullopt, std::nullopt, R"({"version":"v1.2.3-beta.1+7"})",
            R"({"rid":17,"currentVersion":"0.2.6","version":"1.2.3-beta.1+7","date":null,"body":null,"rawJson":{"version":"v1.2.3-beta.1+7"}})"},
        DescriptionCase{
            "UTC date and notes", DateTime{2026, 12, 1, 8, 30, 0, 0, 0}, "Fixes.",
            R"({"version":"1.2.3","extra":[1,2]})",
            R"({"rid":17,"currentVersion":"0.2.6","version":"1.2.3-beta.1+7","date":"2026-12-01T08:30:00Z","body":"Fixes.","rawJson":{"version":"1.2.3","extra":[1,2]}})"},
        DescriptionCase{
            "offset and fraction kept", DateTime{2026, 2, 28, 23, 59, 59, 500000000, 120}, "", R"({})",
            R"({"rid":17,"currentVersion":"0.2.6","version":"1.2.3-beta.1+7","date":"2026-02-28T23:59:59.5+02:00","body":"","rawJson":{}})"},
        DescriptionCase{"a year that cannot be written", DateTime{10000, 1, 1, 0, 0, 0, 0, 0}, std::nullopt,
                        "{}", nullptr}),
    test::NameField{});

// A length of 0 stays the number 0 and only an unknown one becomes null, so the page can tell the
// two apart. `Finished` has no `data` key at all.
TEST(ProgressEvents, ExactShapes) {
    const struct {
        boost::json::object event;
        const char* text;
    } rows[] = {
        {started_event(1234), R"({"event":"Started","data":{"contentLength":1234}})"},
        {started_event(std::nullopt), R"({"event":"Started","data":{"contentLength":null}})"},
        {started_event(0), R"({"event":"Started","data":{"contentLength":0}})"},
        {progress_event(16384), R"({"event":"Progress","data":{"chunkLength":16384}})"},
        {finished_event(), R"({"event":"Finished"})"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(text_of(row.event), row.text);
    }
}

}  // namespace
}  // namespace zarn::update
