#pragma once
// Small option parser shared by the qmxtool commands: "--name value", "--name=value", "-o value",
// flags, and positional arguments; "--" ends the options.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class TCommandLine {
public:
    // ValueOptions take a value, Flags do not; every name is given with its dashes ("--bytes", "-o").
    TCommandLine(std::set<std::string> ValueOptions, std::set<std::string> Flags);

    // False with Error set on an unknown option or a missing value.
    bool Parse(int Argc, char** Argv);

    bool Has(const std::string& Name) const { return Values.count(Name) > 0 || SetFlags.count(Name) > 0; }
    std::optional<std::string> Value(const std::string& Name) const;
    // False with Error set when the value is not a whole number within Min..Max.
    bool IntValue(const std::string& Name, long long Default, long long Min, long long Max, long long& Out);

    const std::vector<std::string>& Positional() const { return Args; }
    const std::string& ErrorText() const { return Error; }

private:
    std::set<std::string> ValueOptions, Flags;
    std::map<std::string, std::string> Values;
    std::set<std::string> SetFlags;
    std::vector<std::string> Args;
    std::string Error;
};
