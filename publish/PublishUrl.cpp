/*
 * Turns a publish URL into a checked target and finds the user name and password that go with it.
 * The URL has to be parsed first, because the credential search can fall back on the user name
 * that parsing leaves in the target. Parsing and reading fill a local object and copy it out only
 * at the end, so a failure leaves the caller's object as it was and puts the reason in Error.
 */
#include "publish/PublishUrl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Digits only, so a sign or blank is refused. At most five of them keep value within 99999, which
// cannot overflow an int; the range check then sorts out the likes of 70000 and 0. Port is written
// only on success.
bool ParsePort(const std::string& Text, int& Port) {
    if (Text.empty() || Text.size() > 5) return false;
    int value = 0;
    for (char c : Text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    Port = value;
    return true;
}

// Topic levels may not hold the subscription wildcards, and a topic may not hold NUL.
bool IsPublishablePrefix(const std::string& Prefix) {
    // A / at either end, or two in a row, would make an empty topic level.
    if (Prefix.empty() || Prefix.front() == '/' || Prefix.back() == '/') return false;
    // The explicit length 3 puts the NUL into the set; without it the string would end after "+#".
    return Prefix.find_first_of(std::string("+#\0", 3)) == std::string::npos &&
           Prefix.find("//") == std::string::npos;
}

// The carriage return counts as blank too, so files with Windows line ends read the same.
std::string Trimmed(const std::string& Text) {
    const size_t first = Text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return Text.substr(first, Text.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

std::string TPublishTarget::Text() const {
    // Parsing took the brackets off an IPv6 host. They have to come back here, or the colons of
    // the address would run into the one before the port.
    const bool ipv6 = Host.find(':') != std::string::npos;
    return std::string(Tls ? "mqtts://" : "mqtt://") + (ipv6 ? "[" + Host + "]" : Host) + ":" +
           std::to_string(Port) + "/" + Prefix;
}

bool ParsePublishUrl(const std::string& Url, TPublishTarget& Target, std::string& Error) {
    TPublishTarget target;
    std::string rest;
    if (Url.rfind("mqtt://", 0) == 0) {
        rest = Url.substr(7);
    } else if (Url.rfind("mqtts://", 0) == 0) {
        rest = Url.substr(8);
        target.Tls = true;
        // Replaces the default 1883 before the port is looked for, so a port written in the URL
        // still wins.
        target.Port = 8883;
    } else {
        Error = "'" + Url + "' is no broker URL: it begins with mqtt:// or mqtts://";
        return false;
    }
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    target.Prefix = slash == std::string::npos ? std::string() : rest.substr(slash + 1);

    // The last @ separates user and host, so a user name may itself contain one.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string user = authority.substr(0, at);
        if (user.find(':') != std::string::npos) {
            // This message leaves the URL out, unlike the others, as it would repeat the password.
            Error = "the broker URL holds a password, which every user of this machine could read in the process "
                    "list; put the user name and password in a file named by --publish-auth, or in the "
                    "environment variables " + std::string(kPublishUserVariable) + " and " +
                    kPublishPasswordVariable;
            return false;
        }
        target.User = user;
        authority = authority.substr(at + 1);
    }
    std::string portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        // After the bracket only the end or a colon may follow. In [::1]:1884 the bracket closes
        // at index 4, so the host is ::1 and the port text begins at index 6.
        if (close == std::string::npos || (close + 1 < authority.size() && authority[close + 1] != ':')) {
            Error = "the broker URL '" + Url + "' has a wrong [IPv6] host";
            return false;
        }
        target.Host = authority.substr(1, close - 1);
        hasPort = close + 1 < authority.size();
        if (hasPort) portText = authority.substr(close + 2);
    } else {
        // The first colon ends the host, so an IPv6 address without brackets fails below, on an
        // empty host or a bad port text.
        const size_t colon = authority.find(':');
        target.Host = authority.substr(0, colon);
        hasPort = colon != std::string::npos;
        if (hasPort) portText = authority.substr(colon + 1);
    }
    if (target.Host.empty()) {
        Error = "the broker URL '" + Url + "' names no host";
        return false;
    }
    // hasPort tells "host:" from "host": the first has an empty port text and is refused, the
    // second keeps the default port.
    if (hasPort && !ParsePort(portText, target.Port)) {
        Error = "the broker URL '" + Url + "' has no port 1..65535 after the host";
        return false;
    }
    if (!IsPublishablePrefix(target.Prefix)) {
        Error = "the broker URL '" + Url + "' needs a topic prefix after the host (such as site1/sensor3) without "
                "+, #, empty levels or a / at either end";
        return false;
    }
    Target = target;
    return true;
}

bool ReadPublishAuthFile(const std::string& Path, TPublishCredentials& Credentials, std::string& Error) {
    std::ifstream in(Path);
    if (!in) {
        Error = "cannot read the publishing credentials " + Path + ": " + std::strerror(errno);
        return false;
    }
    TPublishCredentials read;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = Trimmed(line);
        if (text.empty() || text.front() == '#') continue;
        // The first = ends the key, so a password may contain more of them. A key without any =
        // gets an empty value.
        const size_t equals = text.find('=');
        const std::string key = equals == std::string::npos ? text : Trimmed(text.substr(0, equals));
        // The value is taken as it stands after '=' (but for a line end), so a password may
        // begin or end with blanks.
        std::string value = equals == std::string::npos ? std::string() : line.substr(line.find('=') + 1);
        if (!value.empty() && value.back() == '\r') value.pop_back();
        if (key == "user") {
            read.User = Trimmed(value);
        } else if (key == "password") {
            read.Password = value;
        } else {
            // Names the line by its number and does not quote it, since a mistyped line may hold
            // the password.
            Error = Path + " line " + std::to_string(number) + ": expected user=NAME or password=SECRET";
            return false;
        }
    }
    // getline also stops on a read error, which must not pass for the end of the file and yield
    // half the entries.
    if (in.bad()) {
        Error = "cannot read the publishing credentials " + Path + ": " + std::strerror(errno);
        return false;
    }
    if (read.User.empty()) {
        Error = Path + " has no user=NAME line";
        return false;
    }
    Credentials = read;
    return true;
}

// A file given by name decides alone: neither the environment nor the URL's user name fills in
// what it lacks.
bool ResolvePublishCredentials(const std::string& AuthFile, const TPublishTarget& Target,
                               TPublishCredentials& Credentials, std::string& Error) {
    if (!AuthFile.empty()) return ReadPublishAuthFile(AuthFile, Credentials, Error);
    TPublishCredentials found;
    const char* user = std::getenv(kPublishUserVariable);
    const char* password = std::getenv(kPublishPasswordVariable);
    // A variable that is set but empty counts as not set, and the URL's user name is used.
    found.User = user && *user ? user : Target.User;
    if (password) found.Password = password;
    // Only a password without a user is refused. A user without a password passes, and so does
    // neither, which leaves both empty.
    if (!found.Password.empty() && found.User.empty()) {
        Error = std::string(kPublishPasswordVariable) + " is set but no user name is given (" +
                kPublishUserVariable + " or a user name in the URL)";
        return false;
    }
    Credentials = found;
    return true;
}
