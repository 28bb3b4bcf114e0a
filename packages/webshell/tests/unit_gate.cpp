// The permission gate: wildcard patterns and the decision for one call.

#include <gtest/gtest.h>

#include "webshell/acl.hpp"

namespace webshell {
namespace {

// Each case compiles a pattern and matches it against the whole candidate, byte for byte. The
// cases show the rules: "*" matches any run of characters, including none. "?" matches exactly one
// character. Brackets match one character from a set or range, and "!" or "^" after the opening
// bracket negates the set. A "]" right after the opening bracket is taken literally, and a
// backslash makes the next character literal.
TEST(Pattern, MatchesAsAWildcardPattern) {
    struct Case {
        const char* pattern;
        const char* candidate;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},   // byte for byte
        {"main", "main ", false},  // no trailing blank
        {"main", "mai", false},
        {"main", "", false},
        {"*", "", true},
        {"*", "anything", true},
        {"ma*", "main", true},
        {"*in", "main", true},
        {"m*n", "main", true},
        {"m*n", "mainx", false},
        {"m?in", "main", true},
        {"m?in", "min", false},
        {"*-*", "a-b-c", true},
        {"[mn]ain", "nain", true},
        {"[!m]ain", "main", false},
        {"[^m]ain", "rain", true},
        {"w[0-9]", "w7", true},
        {"w[0-9]", "wx", false},
        {"[]]x", "]x", true},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"https://*.example.com/*", "https://app.example.com/page", true},
        {"https://*.example.com/*", "https://example.org/page", false},
    };
    // ASSERT stops the test at the first pattern that fails to compile, so a later matching
    // failure always comes from a valid pattern.
    for (const auto& c : cases) {
        auto pattern = Pattern::compile(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->matches(c.candidate), c.matches) << c.pattern << " vs " << c.candidate;
    }
}

// An open bracket set, a trailing backslash, or a negation with no set after it leaves the pattern
// unfinished. Compiling it must fail, and the error text must quote the pattern so it can be
// found.
TEST(Pattern, RefusesUnfinishedPatterns) {
    for (const char* text : {"[abc", "main\\", "[!"}) {
        auto pattern = Pattern::compile(text);
        ASSERT_FALSE(pattern) << text;
        EXPECT_NE(pattern.error().find(text), std::string::npos);
    }
}

// The grant is limited by window label only, and every other field keeps its default. The
// dereference assumes the label compiles as a pattern, which holds for the plain labels and "*"
// used here.
CommandGrant local_grant(const char* window) {
    CommandGrant grant;
    grant.windows.push_back(*Pattern::compile(window));
    return grant;
}

// The access a program grants its one window: a few shell commands for local pages in "main".
Authority main_authority() {
    // Each of the five shell keys gets one grant whose only limit is window "main". Keys not
    // listed here get no grant at all.
    ResolvedAccess access;
    for (const char* key :
         {"plugin:window|close", "plugin:window|minimize", "plugin:window|start_dragging",
          "plugin:event|listen", "plugin:event|unlisten"}) {
        access.allowed[key] = {local_grant("main")};
    }
    return Authority({}, std::move(access));
}

// The authority is checked against the command key, the window label, the web view label and the
// page's origin. Shell keys need a matching grant, while program commands from local pages pass
// without one.
TEST(Authority, DecidesByOriginWindowAndKey) {
    const Authority authority = main_authority();
    const CallOrigin local = CallOrigin::local();
    const CallOrigin remote = CallOrigin::remote("https://example.com/");
    struct Case {
        const char* command;
        const char* window;
        const char* webview;
        const CallOrigin* origin;
        bool allowed;
    };
    const Case cases[] = {
        // Granted shell commands from the local page in window "main".
        {"plugin:window|close", "main", "main", &local, true},
        {"plugin:window|minimize", "main", "main", &local, true},
        {"plugin:window|start_dragging", "main", "main", &local, true},
        {"plugin:event|listen", "main", "main", &local, true},
        {"plugin:event|unlisten", "main", "main", &local, true},
        // Not granted.
        {"plugin:window|maximize", "main", "main", &local, false},
        {"plugin:window|hide", "main", "main", &local, false},
        {"plugin:window|show", "main", "main", &local, false},
        {"plugin:window|set_title", "main", "main", &local, false},
        {"plugin:dialog|message", "main", "main", &local, false},
        // Keys and labels compare byte for byte.
        {"plugin:window|Close", "main", "main", &local, false},
        // Without the exact "plugin:" prefix a key is a program command, for the program's handler.
        {"Plugin:window|close", "main", "main", &local, true},
        {"plugin:window|close", "Main", "Main", &local, false},
        // Another window gets nothing, even with a web view labelled "main".
        {"plugin:window|close", "other", "other", &local, false},
        {"plugin:window|close", "other", "main", &local, false},
        // A remote page gets nothing: no shell command, no program command.
        {"plugin:window|close", "main", "main", &remote, false},
        {"places", "main", "main", &remote, false},
        // Program commands need no grant from local pages, in any window.
        {"places", "main", "main", &local, true},
        {"install_brell", "other", "other", &local, true},
        {"anything_at_all", "main", "main", &local, true},
        // The channel fetch passes for every page.
        {"plugin:channel|fetch", "main", "main", &remote, true},
        {"plugin:channel|fetch", "other", "other", &local, true},
    };
    // A decision with a value means allowed. Only refused cases also check the error text, which
    // names the key exactly as it was given.
    for (const auto& c : cases) {
        auto decision = authority.check(c.command, c.window, c.webview, *c.origin);
        EXPECT_EQ(decision.has_value(), c.allowed)
            << c.command << " from " << c.window << "/" << c.webview;
        if (!c.allowed && !decision) {
            EXPECT_EQ(decision.error(),
                      std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

// A grant limited by web view patterns matches on the web view label whatever the window. The
// second check shows that a window labelled "panel-1" does not stand in for the web view. A remote
// grant needs the page URL to match one of its URL patterns.
TEST(Authority, WebviewPatternsAndRemoteGrants) {
    ResolvedAccess access;
    CommandGrant by_webview;
    by_webview.webviews.push_back(*Pattern::compile("panel-*"));
    access.allowed["plugin:window|minimize"] = {by_webview};
    CommandGrant remote;
    remote.origin = OriginKind::remote;
    remote.remote_urls.push_back(*Pattern::compile("https://*.example.com/*"));
    remote.windows.push_back(*Pattern::compile("*"));
    access.allowed["plugin:window|close"] = {remote};
    Authority authority({}, std::move(access));

    EXPECT_TRUE(authority.check("plugin:window|minimize", "any", "panel-1", CallOrigin::local()));
    EXPECT_FALSE(authority.check("plugin:window|minimize", "panel-1", "side", CallOrigin::local()));
    EXPECT_TRUE(authority.check("plugin:window|close", "w", "w",
                                CallOrigin::remote("https://app.example.com/x")));
    EXPECT_FALSE(authority.check("plugin:window|close", "w", "w",
                                 CallOrigin::remote("https://evil.test/x")));
    // A remote grant does not cover local pages.
    EXPECT_FALSE(authority.check("plugin:window|close", "w", "w", CallOrigin::local()));
}

// A denial for window "locked" outranks the allow-all grant for "*". With
// program_commands_need_grants set, the program command "places" passes only through its grant,
// and "brell_state", which has no grant, is refused.
TEST(Authority, DenialsWinAndProgramCommandsCanRequireGrants) {
    ResolvedAccess access;
    access.allowed["plugin:window|close"] = {local_grant("*")};
    access.denied["plugin:window|close"] = {local_grant("locked")};
    access.program_commands_need_grants = true;
    access.allowed["places"] = {local_grant("main")};
    Authority authority({}, std::move(access));

    EXPECT_TRUE(authority.check("plugin:window|close", "main", "main", CallOrigin::local()));
    EXPECT_FALSE(authority.check("plugin:window|close", "locked", "locked", CallOrigin::local()));
    EXPECT_TRUE(authority.check("places", "main", "main", CallOrigin::local()));
    EXPECT_FALSE(authority.check("brell_state", "main", "main", CallOrigin::local()));
}

// A default authority grants no shell command, but program commands from local pages still pass.
TEST(Authority, GrantsNothingByDefault) {
    Authority authority;
    EXPECT_FALSE(authority.check("plugin:window|close", "main", "main", CallOrigin::local()));
    EXPECT_TRUE(authority.check("places", "main", "main", CallOrigin::local()));
}

}  // namespace
}  // namespace webshell
