// The command table against the parser: the man page and the shell
// completion are made from the table, so what it lists for a command must be
// what the parser takes for it, option by option and value by value.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Options.h"

namespace tsn::cli {
namespace {

bool Lists(const std::vector<CliOption>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const CliOption& o) { return o.name == name || o.alias == name; });
}

// What a command is given with nothing else, so that it passes the parser.
std::vector<std::string> Base(const std::string& command) {
    static const std::map<std::string, std::vector<std::string>> kBase = {
        {"control", {"sleep"}},          {"seek", {"--count", "1"}},
        {"security", {"status"}},        {"lab", {"power-cycle", "--lab-state", "st"}},
        {"power", {"status"}},           {"sector", {"read", "0"}},
        {"mbr", {"on", "--yes"}},        {"compare", {"old.map", "new.map"}},
    };
    std::vector<std::string> args{command};
    if (const auto it = kBase.find(command); it != kBase.end())
        args.insert(args.end(), it->second.begin(), it->second.end());
    return args;
}

// The option as typed, with a value it takes wherever it goes.
std::vector<std::string> Typed(const std::string& name, const CliOption& o) {
    std::vector<std::string> args{name};
    if (!o.value.empty()) args.push_back(!o.choices.empty() ? o.choices.front() : o.value == "H:MM" ? "0:01" : "170");
    // --base and --alt go together.
    if (name == "--base") args.insert(args.end(), {"--alt", "376"});
    if (name == "--alt") args.insert(args.end(), {"--base", "170"});
    return args;
}

// Every option of the table once, under each name it is typed by.
std::vector<std::pair<std::string, CliOption>> EveryOption() {
    std::vector<std::pair<std::string, CliOption>> all;
    auto add = [&](const CliOption& o) {
        for (const std::string& name : {o.name, o.alias})
            if (!name.empty() && std::none_of(all.begin(), all.end(), [&](const auto& a) { return a.first == name; }))
                all.emplace_back(name, o);
    };
    for (const CliOption& o : GlobalOptions()) add(o);
    for (const CliCommand& c : Commands())
        for (const CliOption& o : c.options) add(o);
    return all;
}

TEST(CliTable, EachCommandTakesTheOptionsItListsAndRefusesTheOthers) {
    for (const CliCommand& c : Commands()) {
        Options plain;
        std::string error;
        ASSERT_TRUE(ParseArgs(Base(c.name), plain, error)) << c.name << ": " << error;
        for (const auto& [name, option] : EveryOption()) {
            const bool listed = Lists(c.options, name) ||
                                (Lists(GlobalOptions(), name) &&
                                 std::find(c.refuses.begin(), c.refuses.end(), name) == c.refuses.end());
            std::vector<std::string> args = Typed(name, option);
            const std::vector<std::string> base = Base(c.name);
            args.insert(args.end(), base.begin(), base.end());
            Options o;
            error.clear();
            // A listed option gets past the command line as a whole (the
            // command's own checks may want its companions); any other is
            // refused.
            if (listed)
                EXPECT_TRUE(ParseOptions(args, o, error)) << c.name << " " << name << ": " << error;
            else
                EXPECT_FALSE(ParseArgs(args, o, error)) << c.name << " takes " << name;
        }
    }
}

// An option the parser knows and no row lists would be missing from the
// completion; the help texts name every option there is.
TEST(CliTable, EveryOptionTheParserKnowsIsListed) {
    std::string help = HelpFor("");
    for (const CliCommand& c : Commands()) help += c.help;
    const std::regex option("(^|[^a-z-])(--[a-z0-9][a-z0-9-]*)");
    std::set<std::string> named;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        named.insert((*it)[2]);
    const auto all = EveryOption();
    ASSERT_GT(named.size(), 40u);
    for (const std::string& name : named) {
        Options o;
        std::string error;
        ParseOptions({name, "1", "passport"}, o, error);
        if (error == "unknown option: " + name) continue;
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto& a) { return a.first == name; }))
            << name << " is known to the parser but listed nowhere";
    }
}

TEST(CliTable, EveryListedValueIsTakenAndNoOther) {
    for (const CliCommand& c : Commands()) {
        for (const CliOption& option : c.options) {
            if (option.choices.empty()) continue;
            std::vector<std::string> base = Base(c.name);
            // --level goes with a lock, which needs its password.
            if (option.name == "--level") base = {"security", "lock", "--password-stdin", "--yes"};
            auto parse = [&](const std::string& value) {
                std::vector<std::string> args = base;
                args.insert(args.end(), {option.name, value});
                Options o;
                std::string error;
                const bool ok = ParseArgs(args, o, error);
                return std::pair{ok, error};
            };
            for (const std::string& value : option.choices) {
                const auto [ok, error] = parse(value);
                EXPECT_TRUE(ok) << c.name << " " << option.name << " " << value << ": " << error;
            }
            EXPECT_FALSE(parse("bogus").first) << c.name << " " << option.name << " bogus";
        }
    }
}

TEST(CliTable, TheFirstWordsListedAreTheOnesTheCommandKnows) {
    for (const CliCommand& c : Commands()) {
        for (const std::string& word : c.actions) {
            Options o;
            std::string error;
            ParseArgs({c.name, word}, o, error);
            EXPECT_EQ(error.find("unknown"), std::string::npos) << c.name << " " << word << ": " << error;
            EXPECT_EQ(error.find("takes on or off: "), std::string::npos) << c.name << " " << word;
        }
        if (c.actions.empty()) continue;
        Options o;
        std::string error;
        EXPECT_FALSE(ParseArgs({c.name, "bogus"}, o, error)) << c.name;
        EXPECT_NE(error.find("bogus"), std::string::npos) << c.name << ": " << error;
    }
}

}  // namespace
}  // namespace tsn::cli
