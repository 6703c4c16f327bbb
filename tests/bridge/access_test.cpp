// The compiled-in access table, built from the shell's operation tables, and the access
// decision matrix.
#include "bridge/access.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "bridge/builtin_services.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/routing.hpp"
#include "config/access_rules.hpp"
#include "src/service_registry.hpp"
#include "src/shell_builder.hpp"
#include "src/shell_commands/shell_commands.hpp"

namespace {

using zarn::bridge::OriginClass;
using zarn::config::OriginCondition;

// Becomes the `url_pattern` of each remote grant in the shell's table, character for character, so
// the equality checks below compare against this same constant. The origins in the decision matrix
// are written for this host: changing it means changing those rows too.
constexpr const char* k_pattern = "https://app.zarn.example/*";

// A URL that does not parse is recorded as a failure, and the helper goes on with an empty
// `ParsedUrl` instead of reading a missing value. It uses EXPECT because gtest's ASSERT macros
// return without a value and so cannot stand in a function that returns something.
OriginClass origin_of(const std::string& url) {
    auto parsed = zarn::parse_absolute_url(url);
    EXPECT_TRUE(parsed.has_value()) << url;
    return zarn::bridge::classify_origin(parsed.value_or(zarn::ParsedUrl{}));
}

using zarn::config::Callers;

// The commands the shell grants to a page, each with its callers, in the order of the shell's
// tables: the built-in services, the five services in registration order, each in its own
// table's order, then the shell's own commands.
const std::vector<std::pair<std::string, Callers>> k_granted = {
    {"plugin:app|version", Callers::both},
    {"plugin:opener|open_url", Callers::both},
    {"plugin:updater|check", Callers::local},
    {"plugin:updater|download", Callers::local},
    {"plugin:updater|download_and_install", Callers::local},
    {"plugin:updater|install", Callers::local},
    {"plugin:dialog|message", Callers::local},
    {"plugin:dialog|open", Callers::local},
    {"plugin:dialog|save", Callers::local},
    {"plugin:process|exit", Callers::local},
    {"plugin:process|restart", Callers::local},
    {"print_page", Callers::both},
    {"save_file", Callers::both},
};

// Matches by equality, so a command for `both` is not listed again under `local`, and the two
// lists made from it are disjoint. From the 13 rows above, `both` gives 4 names (version,
// open_url, print_page, save_file) and `local` gives the other 9, each list in table order.
std::vector<std::string> granted_to(Callers callers) {
    std::vector<std::string> commands;
    for (const auto& [command, granted] : k_granted) {
        if (granted == callers) {
            commands.push_back(command);
        }
    }
    return commands;
}

// Initialized at start-up from `k_granted`. Within one translation unit such objects are built in
// the order of their definitions, so these two lines have to stay below the vector they read.
const std::vector<std::string> k_remote_commands = granted_to(Callers::both);
const std::vector<std::string> k_local_commands = granted_to(Callers::local);

// The size check and the lookups work together: 13 entries in the table and 13 different names
// found in it leave no room for a command that `k_granted` does not list. Either half alone would
// miss an extra or a renamed command.
TEST(AccessTable, IsExactlyTheCompiledInTable) {
    const auto table = zarn::shell::shell_access_table(k_pattern);
    EXPECT_EQ(table.allowed.size(), k_granted.size());
    for (const auto& command : k_remote_commands) {
        const auto it = table.allowed.find(command);
        // ASSERT rather than EXPECT, because the next lines go through the iterator, which must
        // not be the end of the map.
        ASSERT_NE(it, table.allowed.end()) << command;
        // A command for both kinds of caller holds two separate grants, the local one first. The
        // indexes 0 and 1 below rely on that order and on this size check.
        ASSERT_EQ(it->second.size(), 2u) << command;
        EXPECT_EQ(it->second[0].origin, OriginCondition::local) << command;
        EXPECT_EQ(it->second[1].origin, OriginCondition::remote) << command;
        EXPECT_EQ(it->second[1].url_pattern, k_pattern) << command;
        // Both grants name the main window and nothing else: no web-view label and no scope of
        // their own. The only scope the table holds is the global one checked at the end.
        for (const auto& grant : it->second) {
            EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << command;
            EXPECT_TRUE(grant.webviews.empty()) << command;
            EXPECT_FALSE(grant.scope_id.has_value()) << command;
        }
    }
    for (const auto& command : k_local_commands) {
        const auto it = table.allowed.find(command);
        ASSERT_NE(it, table.allowed.end()) << command;
        // Exactly one grant, and it is local. A second, remote one would open the updater, dialog
        // and process commands to the page, so the size matters as much as the origin.
        ASSERT_EQ(it->second.size(), 1u) << command;
        EXPECT_EQ(it->second[0].origin, OriginCondition::local) << command;
        EXPECT_EQ(it->second[0].windows, std::vector<std::string>{"main"}) << command;
    }
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.command_scopes.empty());
    EXPECT_TRUE(table.check_shell_commands);
    ASSERT_EQ(table.global_scopes.size(), 1u);
    // `at` throws on a missing key, so one scope stored under another name fails the test here
    // even though the size check passed.
    const auto& opener = table.global_scopes.at("opener");
    EXPECT_TRUE(opener.deny.empty());
    std::vector<std::string> allow;
    // The values are compared as JSON text, and as a sequence: the four URL patterns must come in
    // this order as well as be present.
    for (const auto& value : opener.allow) {
        allow.push_back(boost::json::serialize(value));
    }
    EXPECT_EQ(allow, (std::vector<std::string>{R"({"url":"mailto:*"})", R"({"url":"tel:*"})",
                                               R"({"url":"http://*"})", R"({"url":"https://*"})"}));
}

// The grants that the shell's operation tables declare, read from the tables in their own
// order (the access table's map would sort them): swapping two services, or two operations
// of one service, shows here.
TEST(AccessTable, GrantedCommandsInTableOrder) {
    // Entries for `none` are left out because `k_granted` holds only what is granted. The
    // comparison is between two sequences of pairs, so a wrong caller, a missing name and a
    // changed order each fail it.
    std::vector<std::pair<std::string, Callers>> granted;
    for (const auto& grant : zarn::shell::shell_command_grants()) {
        if (grant.callers != Callers::none) {
            granted.emplace_back(grant.command, grant.callers);
        }
    }
    EXPECT_EQ(granted, k_granted);
}

// The tables read without services are the tables that routing reads from the services the
// shell registers, as install_bridge reads them: same commands, same order, same callers and
// the same scopes. A service whose operations() left its own table would show here.
TEST(AccessTable, StaticTablesAreTheRoutedTables) {
    // The builder and the built-in services are declared before the dispatcher, so they are
    // destroyed after it and the services it was given by reference outlive it.
    zarn::shell::ShellBuilder builder;
    zarn::shell::register_services(builder);
    const auto builtin = zarn::bridge::make_builtin_services("0.0.0");
    // An empty key and no access authority are enough here: the dispatcher is only asked for its
    // tables, and no request is sent through it.
    zarn::bridge::Dispatcher routed({}, nullptr);
    // Built-in services first, then the registered ones, then the shell's own commands. The lists
    // are compared in order below, so adding these groups in another sequence would fail the test
    // with the same commands present.
    for (const auto& service : builtin) {
        routed.add_service(*service);
    }
    for (const auto& service : builder.services()) {
        routed.add_service(*service);
    }
    for (auto& command : zarn::shell::shell_commands()) {
        routed.add_shell_command(std::move(command));
    }
    // Reduces each grant to its name and callers, so that two lists can be compared with `==`,
    // element by element and in order.
    const auto listed = [](const std::vector<zarn::config::CommandGrant>& grants) {
        std::vector<std::pair<std::string, Callers>> out;
        for (const auto& grant : grants) {
            out.emplace_back(grant.command, grant.callers);
        }
        return out;
    };
    EXPECT_EQ(listed(zarn::shell::shell_command_grants()), listed(routed.command_grants()));
    const auto table = zarn::shell::shell_access_table(k_pattern);
    const auto scopes = routed.global_scopes();
    // With equal sizes, finding each routed name in the static table also proves that the static
    // table has no further scope.
    ASSERT_EQ(table.global_scopes.size(), scopes.size());
    for (const auto& [name, scope] : scopes) {
        const auto it = table.global_scopes.find(name);
        ASSERT_NE(it, table.global_scopes.end()) << name;
        EXPECT_EQ(it->second.allow, scope.allow) << name;
        EXPECT_EQ(it->second.deny, scope.deny) << name;
    }
}

// Each kind of caller becomes its grants; a command granted to none is not in the table.
TEST(AccessTable, CallersBecomeGrants) {
    using Grants = std::vector<std::pair<OriginCondition, std::string>>;
    // One command for each value of `Callers`, handed straight to `compiled_access_table`, so the
    // result does not depend on what the shell grants at the moment. Four go in and three come
    // out.
    const std::vector<zarn::config::CommandGrant> commands = {{"hidden", Callers::none},
                                                              {"local", Callers::local},
                                                              {"remote", Callers::remote},
                                                              {"both", Callers::both}};
    const auto table = zarn::config::compiled_access_table(k_pattern, commands);
    EXPECT_FALSE(table.allowed.contains("hidden"));
    EXPECT_EQ(table.allowed.size(), 3u);
    // Gives an empty list for a command that is not in the table, so a missing entry shows up as a
    // failed comparison instead of a read through the end iterator.
    const auto grants_of = [&](const char* command) {
        Grants out;
        if (const auto it = table.allowed.find(command); it != table.allowed.end()) {
            for (const auto& grant : it->second) {
                out.emplace_back(grant.origin, grant.url_pattern);
            }
        }
        return out;
    };
    // A local grant has an empty pattern; only the remote one carries the page pattern. `both` is
    // the two together, local first, the same order the shell's table is checked for above.
    EXPECT_EQ(grants_of("local"), (Grants{{OriginCondition::local, ""}}));
    EXPECT_EQ(grants_of("remote"), (Grants{{OriginCondition::remote, k_pattern}}));
    EXPECT_EQ(grants_of("both"),
              (Grants{{OriginCondition::local, ""}, {OriginCondition::remote, k_pattern}}));
}

enum class Expect { allowed, refused };

// The columns name the lists they are checked against: `remote_commands` is for the commands
// granted to both callers, `local_commands` for those granted to local callers only. A local
// origin is therefore expected to be allowed in both columns.
struct OriginRow {
    const char* origin;
    Expect remote_commands;
    Expect local_commands;
};

TEST(AccessDecision, MatrixOverOriginsInTheMainWindow) {
    const zarn::bridge::AccessAuthority authority(zarn::shell::shell_access_table(k_pattern));
    const std::vector<OriginRow> rows = {
        {"https://app.zarn.example", Expect::allowed, Expect::refused},
        {"https://app.zarn.example/dashboard?tab=2#top", Expect::allowed, Expect::refused},
        {"https://app.zarn.example:443/x", Expect::allowed, Expect::refused},
        {"https://APP.zarn.example/", Expect::allowed, Expect::refused},
        {"https://eu.app.zarn.example", Expect::refused, Expect::refused},
        {"http://app.zarn.example", Expect::refused, Expect::refused},
        {"https://app.zarn.example:8443", Expect::refused, Expect::refused},
        {"https://app.zarn.example.evil", Expect::refused, Expect::refused},
        {"https://zarn.example", Expect::refused, Expect::refused},
        {"wss://app.zarn.example", Expect::refused, Expect::refused},
        {"shell://localhost", Expect::allowed, Expect::allowed},
        {"shell://localhost/index.html", Expect::allowed, Expect::allowed},
        {"shell://other", Expect::refused, Expect::refused},
        {"ipc://localhost", Expect::refused, Expect::refused},
    };
    for (const auto& row : rows) {
        const OriginClass origin = origin_of(row.origin);
        for (const auto& command : k_remote_commands) {
            const auto decision = authority.decide(command, "main", "main", origin);
            EXPECT_EQ(decision.allowed, row.remote_commands == Expect::allowed)
                << row.origin << " " << command;
            // The table holds two grants for each of these commands, but a decision returns only
            // the one that covers the caller. A local origin must get the local grant and the page
            // the remote one.
            if (decision.allowed) {
                ASSERT_EQ(decision.grants.size(), 1u);
                EXPECT_EQ(decision.grants[0].origin, origin.kind == zarn::bridge::OriginKind::local
                                                         ? OriginCondition::local
                                                         : OriginCondition::remote);
            }
        }
        for (const auto& command : k_local_commands) {
            EXPECT_EQ(authority.decide(command, "main", "main", origin).allowed,
                      row.local_commands == Expect::allowed)
                << row.origin << " " << command;
        }
    }
}

// The whole command name is looked up, so `plugin:app|version|x` is refused although routing would
// cut it down to service `app` and operation `version`. The channel fetch is refused here as well:
// it has no grant, and the dispatcher answers it without one, as the fetch test in
// dispatch_test.cpp shows.
TEST(AccessDecision, UngrantedCommandsAreRefusedEverywhere) {
    const zarn::bridge::AccessAuthority authority(zarn::shell::shell_access_table(k_pattern));
    const std::vector<std::string> commands = {"plugin:dialog|confirm",
                                               "plugin:window|close",
                                               "plugin:webview|print",
                                               "plugin:event|listen",
                                               "plugin:path|resolve",
                                               "plugin:window-state|save_window_state",
                                               "plugin:app|name",
                                               "plugin:app",
                                               "plugin:__BRIDGE_CHANNEL__|fetch",
                                               "",
                                               "unknown_command",
                                               "plugin:app|version|x"};
    for (const auto* origin : {"https://app.zarn.example", "shell://localhost"}) {
        for (const auto& command : commands) {
            EXPECT_FALSE(authority.decide(command, "main", "main", origin_of(origin)).allowed)
                << origin << " " << command;
        }
    }
}

// The label is passed as both window and web view, so neither can match. Window names are compared
// whole and with their case, and `*` as a label is plain text: wildcards count in a grant, not in
// the caller's label.
TEST(AccessDecision, OnlyTheMainWindowIsCovered) {
    const zarn::bridge::AccessAuthority authority(zarn::shell::shell_access_table(k_pattern));
    for (const auto* label : {"secondary", "Main", "main2", "", "*"}) {
        for (const auto* origin : {"https://app.zarn.example", "shell://localhost"}) {
            EXPECT_FALSE(authority.decide("plugin:app|version", label, label, origin_of(origin)).allowed)
                << label << " " << origin;
        }
    }
    // The web-view label alone does not matter when the window label is main.
    EXPECT_TRUE(
        authority.decide("plugin:app|version", "main", "other", origin_of("shell://localhost")).allowed);
}

// The page origin here is remote even though its host is localhost, so it is the pattern that
// decides. Without a port in the URL, http means port 80, which is not 47300, and https on the
// right port still has the wrong scheme.
TEST(AccessDecision, DevelopmentPatternKeepsItsSchemeAndPort) {
    const zarn::bridge::AccessAuthority authority(
        zarn::shell::shell_access_table("http://localhost:47300/*"));
    EXPECT_TRUE(
        authority.decide("plugin:app|version", "main", "main", origin_of("http://localhost:47300")).allowed);
    EXPECT_FALSE(
        authority.decide("plugin:app|version", "main", "main", origin_of("http://localhost:47301")).allowed);
    EXPECT_FALSE(
        authority.decide("plugin:app|version", "main", "main", origin_of("https://localhost:47300")).allowed);
    EXPECT_FALSE(
        authority.decide("plugin:app|version", "main", "main", origin_of("http://localhost")).allowed);
}

// Uses a hand-built table, because the shell's own has neither wildcards nor denials. The first
// half covers label matching, the second shows how a denial meets an allowed grant for the same
// command.
TEST(AccessDecision, DeniedGrantsWinAndGlobsMatchWholeLabels) {
    zarn::config::AccessTable table;
    zarn::config::Grant remote;
    remote.origin = OriginCondition::remote;
    remote.url_pattern = "https://a.example/*";
    remote.windows = {"tool-*"};
    remote.webviews = {"view-?"};
    table.allowed["plugin:x|y"] = {remote};
    const OriginClass origin = origin_of("https://a.example/p");
    // One matching list is enough: `tool-1` passes by its window although no web-view pattern fits
    // `none`, and further down `view-3` passes by its web view although the window is `main`.
    EXPECT_TRUE(zarn::bridge::decide_access(table, "plugin:x|y", "tool-1", "none", origin).allowed);
    // The star also runs across a slash, unlike in file name patterns where a slash often ends it.
    EXPECT_TRUE(zarn::bridge::decide_access(table, "plugin:x|y", "tool-a/b", "none", origin).allowed);
    EXPECT_TRUE(zarn::bridge::decide_access(table, "plugin:x|y", "main", "view-3", origin).allowed);
    // A question mark stands for exactly one character, so `view-33` is one too long. The patterns
    // cover the label from its first character, which is why `xtool-1` fails on the next line.
    EXPECT_FALSE(zarn::bridge::decide_access(table, "plugin:x|y", "main", "view-33", origin).allowed);
    EXPECT_FALSE(zarn::bridge::decide_access(table, "plugin:x|y", "xtool-1", "none", origin).allowed);

    zarn::config::Grant denied_local;
    denied_local.origin = OriginCondition::local;
    table.denied["plugin:x|y"] = {denied_local};
    // The denial is for local callers and this origin is remote, so it does not apply and the
    // allowed grant still counts.
    EXPECT_TRUE(zarn::bridge::decide_access(table, "plugin:x|y", "tool-1", "none", origin).allowed);
    // Changes the copy stored in the table, not `denied_local`. Once the denial covers the origin,
    // it beats the allowed grant, although the test gave it no window or web-view label.
    table.denied["plugin:x|y"][0].origin = OriginCondition::remote;
    table.denied["plugin:x|y"][0].url_pattern = "https://a.example/*";
    EXPECT_FALSE(zarn::bridge::decide_access(table, "plugin:x|y", "tool-1", "none", origin).allowed);
}

// With the flag off, a shell command passes without any entry in the table and from any window.
// Names that begin with `plugin:` are still looked up, and in this empty table they are refused.
TEST(AccessDecision, ShellCommandFlag) {
    zarn::config::AccessTable table;
    table.check_shell_commands = false;
    const OriginClass origin = origin_of("https://a.example");
    EXPECT_TRUE(zarn::bridge::decide_access(table, "print_page", "any", "any", origin).allowed);
    EXPECT_FALSE(zarn::bridge::decide_access(table, "plugin:a|b", "any", "any", origin).allowed);
}

struct PatternRow {
    const char* pattern;
    const char* url;
    bool matches;
};

TEST(UrlPattern, OneShapeWithAnyPathQueryAndFragment) {
    const std::vector<PatternRow> rows = {
        {"https://h.example/*", "https://h.example/", true},
        {"https://h.example/*", "https://h.example", true},
        {"https://h.example/*", "https://h.example/a/b?c=d#e", true},
        {"https://h.example/*", "https://h.example:443/", true},
        {"https://h.example/*", "https://h.example:444/", false},
        {"https://h.example/*", "http://h.example/", false},
        {"https://h.example/*", "https://x.h.example/", false},
        {"https://h.example", "https://h.example/deep/path", true},
        {"https://h.example/", "https://h.example/deep/path", true},
        {"https://h.example:8443/*", "https://h.example:8443/x", true},
        {"https://h.example:8443/*", "https://h.example/x", false},
        {"https://h.example/app/*", "https://h.example/app/x", true},
        {"https://h.example/app/*", "https://h.example/other", false},
        {"not a pattern", "https://h.example/", false},
        {"https://*.example/*", "https://h.example/", false},
    };
    for (const auto& row : rows) {
        auto url = zarn::parse_absolute_url(row.url);
        ASSERT_TRUE(url.has_value()) << row.url;
        EXPECT_EQ(zarn::bridge::url_pattern_matches(zarn::bridge::parse_url_pattern(row.pattern), *url),
                  row.matches)
            << row.pattern << " vs " << row.url;
    }
}

// The parser counts its own runs. The second lookup has to return the very same object, not an
// equal one, and leave the count at 1. The value 4 is the number of allowed URL patterns in the
// opener scope.
TEST(AccessAuthority, GlobalScopesAndTheirParsedFormIsMadeOnce) {
    const zarn::bridge::AccessAuthority authority(zarn::shell::shell_access_table(k_pattern));
    int parses = 0;
    const std::function<std::size_t(const zarn::config::Scope&)> parse =
        [&](const zarn::config::Scope& scope) {
            ++parses;
            return scope.allow.size();
        };
    auto first = authority.parsed_scope<std::size_t>("opener", parse);
    auto second = authority.parsed_scope<std::size_t>("opener", parse);
    EXPECT_EQ(*first, 4u);
    EXPECT_EQ(first.get(), second.get());
    // Checked before the `dialog` lookup below, so that a parse made for that service cannot enter
    // the count.
    EXPECT_EQ(parses, 1);
    // A service without a scope of its own reads the empty one.
    EXPECT_EQ(*authority.parsed_scope<std::size_t>("dialog", parse), 0u);
}

struct RouteRow {
    const char* command;
    zarn::bridge::Route::Kind kind;
    const char* service;
    const char* operation;
};

TEST(Routing, SplitsPluginNames) {
    using Kind = zarn::bridge::Route::Kind;
    // The prefix is matched with its case, so `Plugin:` makes a shell command. The first bar ends
    // the service and a second one ends the operation, dropping the rest: `plugin:a|b|c` gives `a`
    // and `b`. A missing part is an empty string, not an error, so refusing such a name is left to
    // later steps.
    const std::vector<RouteRow> rows = {
        {"plugin:app|version", Kind::service, "app", "version"},
        {"plugin:app", Kind::service, "app", ""},
        {"plugin:app|", Kind::service, "app", ""},
        {"plugin:a|b|c", Kind::service, "a", "b"},
        {"plugin:|x", Kind::service, "", "x"},
        {"print_page", Kind::shell, "", ""},
        {"Plugin:app|version", Kind::shell, "", ""},
        {"", Kind::shell, "", ""},
    };
    for (const auto& row : rows) {
        const auto route = zarn::bridge::route_command(row.command);
        EXPECT_EQ(route.kind, row.kind) << row.command;
        EXPECT_EQ(route.service, row.service) << row.command;
        EXPECT_EQ(route.operation, row.operation) << row.command;
        if (row.kind == Kind::shell) {
            EXPECT_EQ(route.name, row.command);
        }
    }
}

TEST(Routing, OnlyShellLocalhostIsLocal) {
    EXPECT_EQ(origin_of("shell://localhost").kind, zarn::bridge::OriginKind::local);
    EXPECT_EQ(origin_of("shell://localhost:8080/x").kind, zarn::bridge::OriginKind::local);
    EXPECT_EQ(origin_of("shell://LOCALHOST").kind, zarn::bridge::OriginKind::local);
    EXPECT_EQ(origin_of("shell://127.0.0.1").kind, zarn::bridge::OriginKind::remote);
    EXPECT_EQ(origin_of("http://localhost").kind, zarn::bridge::OriginKind::remote);
    EXPECT_EQ(origin_of("https://app.zarn.example").kind, zarn::bridge::OriginKind::remote);
}

}  // namespace
