/*
 * Sorts the arguments into flags, option values and positional arguments, using the two name sets
 * given to the constructor. Parse runs first and stops at the first mistake; the lookups then read
 * what it stored. Parse and IntValue report failure by returning false and leaving the message in
 * Error.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cstdlib>

TCommandLine::TCommandLine(std::set<std::string> ValueOptions, std::set<std::string> Flags)
    : ValueOptions(std::move(ValueOptions)), Flags(std::move(Flags)) {}

bool TCommandLine::Parse(int Argc, char** Argv) {
    bool optionsEnded = false;
    for (int i = 0; i < Argc; ++i) {
        std::string arg = Argv[i];
        // A lone "-" is shorter than two characters and so stays positional, which lets it name
        // standard input.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            Args.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        // A flag written with a value, such as "--time=1", fails this test and ends up as an
        // unknown option.
        if (Flags.count(name) && !inlineValue) {
            SetFlags.insert(name);
        } else if (ValueOptions.count(name)) {
            if (inlineValue) {
                Values[name] = *inlineValue;
            } else if (i + 1 < Argc) {
                // Takes the next argument whatever it looks like, so "--max-distance -5" stores
                // "-5"; a repeated option keeps its last value.
                Values[name] = Argv[++i];
            } else {
                Error = "option " + name + " needs a value";
                return false;
            }
        } else {
            Error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

std::optional<std::string> TCommandLine::Value(const std::string& Name) const {
    auto it = Values.find(Name);
    if (it == Values.end()) return std::nullopt;
    return it->second;
}

bool TCommandLine::IntValue(const std::string& Name, long long Default, long long Min, long long Max,
                            long long& Out) {
    const auto text = Value(Name);
    if (!text) {
        Out = Default;
        return true;
    }
    // strtoll sets errno on overflow but does not clear it, so an older ERANGE would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text->c_str(), &end, 10);
    // The empty text needs its own test because strtoll leaves end on its terminator; "12cm" stops
    // at 'c' and is refused.
    if (text->empty() || *end != '\0' || errno == ERANGE || v < Min || v > Max) {
        Error = Name + " takes a whole number from " + std::to_string(Min) + " to " + std::to_string(Max) +
                ", not \"" + *text + "\"";
        return false;
    }
    Out = v;
    return true;
}
