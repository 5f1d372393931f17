#pragma once
// Where to publish: "mqtt://HOST[:PORT]/PREFIX" or "mqtts://HOST[:PORT]/PREFIX" (TLS), and the
// user name and password, which come from a file or the environment and never from the command
// line, where every user of the machine could read them in the process list.

#include <string>

struct TPublishTarget {
    bool Tls = false;
    std::string Host;
    int Port = 1883;
    std::string Prefix; // topics are PREFIX/status, PREFIX/records, PREFIX/vehicles
    std::string User;   // a user name given in the URL ("mqtt://NAME@HOST/PREFIX")

    // The URL without any user name, for messages.
    std::string Text() const;
    std::string Topic(const char* Channel) const { return Prefix + "/" + Channel; }
};

// False with Error saying what is wrong with Url.
bool ParsePublishUrl(const std::string& Url, TPublishTarget& Target, std::string& Error);

struct TPublishCredentials {
    std::string User;
    std::string Password;
};

// Environment variables that may hold the user name and password.
inline constexpr const char* kPublishUserVariable = "QMX_PUBLISH_USER";
inline constexpr const char* kPublishPasswordVariable = "QMX_PUBLISH_PASSWORD";

// Reads "user=NAME" and "password=SECRET" lines (blank lines and lines beginning with '#'
// ignored). False with Error naming the file and the reason.
bool ReadPublishAuthFile(const std::string& Path, TPublishCredentials& Credentials, std::string& Error);
// The credentials to use: those of AuthFile when given, else the environment's, else the user
// name of the URL. False with Error when the file cannot be used or a password has no user.
bool ResolvePublishCredentials(const std::string& AuthFile, const TPublishTarget& Target,
                               TPublishCredentials& Credentials, std::string& Error);
