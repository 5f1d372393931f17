/*
 * Supplies tests with byte streams, child processes, pseudo-terminals, a loopback TCP server and
 * zip archives. The byte builders return vectors that Concat joins into one stream. Child
 * processes write their output to files in a temporary folder, read back through ReadFileBytes, so
 * no pipe has to be drained while they run. Descriptors, children and folders belong to objects
 * whose destructors release them. Failure to set up a folder, child, terminal or listener is
 * thrown as std::runtime_error.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Tokens are split at whitespace and read in base 16: "30 09" gives the two bytes 0x30 and 0x09. A
// token that does not start as a hex number makes stoul throw, and an empty text gives no bytes.
TBytes Hex(const std::string& Text) {
    TBytes out;
    std::istringstream in(Text);
    std::string token;
    while (in >> token)
        out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    return out;
}

TBytes Ascii(const std::string& Text) {
    return TBytes(Text.begin(), Text.end());
}

TBytes Concat(std::initializer_list<TBytes> Parts) {
    TBytes out;
    for (const TBytes& p : Parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TBytes Frame3(int Distance, int LaserNo) {
    TBytes out(3);
    EncodeFrame3(out.data(), Distance, LaserNo);
    return out;
}

// Distances cycle with period Spread, all for laser 0: Distance 1000 and Spread 3 give 1000, 1001,
// 1002, 1000 and so on. Spread must not be 0, as it is a divisor; 1 keeps the distance constant.
TBytes FrameRun(int Count, int Distance, int Spread) {
    TBytes out(3 * static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i)
        EncodeFrame3(out.data() + 3 * i, Distance + i % Spread, 0);
    return out;
}

TBytes Frame2(int Distance) {
    TBytes out(2);
    EncodeFrame2(out.data(), Distance);
    return out;
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every platform and
// a failing test can be repeated.
TBytes RandomBytes(size_t Count, unsigned Seed) {
    std::mt19937 random(Seed);
    TBytes out(Count);
    for (auto& b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

// Works on its own copy, so the caller's bytes stay intact. Bit 0 is the lowest and 7 the highest
// (mask 0x80); an Index past the end throws from at().
TBytes FlipBit(TBytes Bytes, size_t Index, int Bit) {
    Bytes.at(Index) ^= static_cast<uint8_t>(1u << Bit);
    return Bytes;
}

// A file that cannot be opened gives an empty string, not an exception.
std::string ReadFileBytes(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::filesystem::path& Path, const TBytes& Bytes) {
    std::ofstream out(Path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    // A failed open also ends up here, since it leaves the stream in a failed state.
    if (!out) throw std::runtime_error("cannot write " + Path.string());
}

TTempDir::TTempDir() {
    // mkdtemp overwrites the six X's in place, so it needs a writable string and not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "qmxtest-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Dir = pattern;
}

TTempDir::~TTempDir() {
    // With an error code passed in, a failed removal is not thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
}

// Runs the program to its end. Input is the path of the file opened as standard input, not the
// text itself. Program is used as a path, with no search through PATH.
TProcessResult RunProcess(const std::string& Program, const std::vector<std::string>& Args,
                          const std::string& Input) {
    // Must outlive the child and the two reads at the end, because its destructor deletes the
    // output files.
    TTempDir dir;
    const std::string outPath = (dir / "stdout").string(), errPath = (dir / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, Input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(Program.c_str()));
    for (const std::string& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer; the pointers before it borrow from Program
    // and Args, which outlive the spawn.
    argv.push_back(nullptr);

    pid_t pid = 0;
    TProcessResult result;
    if (posix_spawn(&pid, Program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        throw std::runtime_error("cannot start " + Program);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // A child ended by a signal is reported as the shell does it: SIGKILL, number 9, gives 137.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.Out = ReadFileBytes(outPath);
    result.Err = ReadFileBytes(errPath);
    return result;
}

TProcessResult RunQmxtool(const std::vector<std::string>& Args, const std::string& Input) {
    return RunProcess(QMXTOOL_PATH, Args, Input);
}

#include <cerrno>
#include <poll.h>
#include <pty.h>
#include <termios.h>

TPty::TPty(bool Raw) {
    char name[256];
    termios raw{};
    ::cfmakeraw(&raw);
    // Raw settings turn off echo and line-ending translation, so bytes pass unchanged; a null
    // pointer leaves the system's defaults. The slave descriptor stays open here until
    // destruction, so the master sees no hangup when a program under test closes its own end.
    if (::openpty(&MasterFd, &SlaveFd, name, Raw ? &raw : nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    Path = name;
    ::fcntl(MasterFd, F_SETFL, ::fcntl(MasterFd, F_GETFL) | O_NONBLOCK);
}

TPty::~TPty() {
    CloseMaster();
    if (SlaveFd >= 0) ::close(SlaveFd);
}

void TPty::CloseMaster() {
    if (MasterFd >= 0) ::close(MasterFd);
    // The -1 makes a second call harmless, as when the destructor follows an explicit close.
    MasterFd = -1;
}

// The master is non-blocking and may take only part of the bytes, so the loop continues from done
// and waits for room when the terminal is full. Something must read the slave side if more is
// written than the terminal can hold.
void TPty::Write(const TBytes& Bytes) {
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(MasterFd, Bytes.data() + done, Bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{MasterFd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            throw std::runtime_error("write to pty master failed");
        }
    }
}

// Returns early with fewer than Count bytes on timeout or hangup, so callers must check the size.
// Waiting in slices of 50 ms lets the deadline be checked again between polls.
TBytes TPty::Read(size_t Count, int TimeoutMs) {
    TBytes out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (out.size() < Count && std::chrono::steady_clock::now() < end) {
        pollfd p{MasterFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        uint8_t buf[4096];
        // Capping the request at what is still wanted leaves later bytes in the terminal for the
        // next Read.
        const ssize_t n = ::read(MasterFd, buf, std::min(sizeof buf, Count - out.size()));
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

#include <csignal>
#include <zip.h>

// Returns as soon as the child is started. Its output goes to files in Dir, so Out and Err can be
// called while it still runs.
TBackgroundProcess::TBackgroundProcess(const std::string& Program, const std::vector<std::string>& Args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (Dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, (Dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv{const_cast<char*>(Program.c_str())};
    for (const std::string& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&Pid, Program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + Program);
}

TBackgroundProcess::~TBackgroundProcess() {
    // A negative Status means the child has not been reaped, so Pid still belongs to it; after
    // that the number could be another process's.
    if (Status < 0 && Pid > 0) {
        ::kill(Pid, SIGKILL);
        Wait();
    }
}

int TBackgroundProcess::Wait() {
    // A child can be reaped only once, so later calls return the stored status.
    if (Status >= 0) return Status;
    int status = 0;
    while (::waitpid(Pid, &status, 0) < 0) {
        if (errno != EINTR) return Status = 255; // not our child any more: never spin on it
    }
    Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return Status;
}

void TBackgroundProcess::Signal(int Number) {
    ::kill(Pid, Number);
}
std::string TBackgroundProcess::Out() const {
    return ReadFileBytes(Dir / "stdout");
}
// Reads the rchar counter that Linux keeps in /proc: bytes obtained by read calls on all
// descriptors, not just one port. Gives -1 when the file cannot be read, for example once the
// child has been reaped.
int64_t TBackgroundProcess::BytesRead() const {
    std::ifstream io("/proc/" + std::to_string(Pid) + "/io");
    std::string key;
    int64_t value = -1;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

std::string TBackgroundProcess::Err() const {
    return ReadFileBytes(Dir / "stderr");
}

// Joins the contents of the entries in archive order, with nothing between them.
std::string RecordedBytes(const std::filesystem::path& Archive) {
    std::string all;
    for (const auto& [name, bytes] : ZipEntries(Archive))
        all += bytes;
    return all;
}

std::vector<std::pair<std::string, std::string>> ZipEntries(const std::filesystem::path& Archive) {
    int err = 0;
    zip_t* zip = zip_open(Archive.c_str(), ZIP_RDONLY, &err);
    if (!zip) throw std::runtime_error("cannot open " + Archive.string());
    std::vector<std::pair<std::string, std::string>> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        // The size from zip_stat_index is the uncompressed one, so a full read returns exactly
        // that. An entry that would not open gives -1, which never matches, while an empty entry
        // passes with 0.
        const zip_int64_t n = f ? zip_fread(f, data.data(), data.size()) : -1;
        if (f) zip_fclose(f);
        if (n != static_cast<zip_int64_t>(st.size))
            throw std::runtime_error("cannot read an entry of " + Archive.string());
        entries.emplace_back(st.name, data);
    }
    zip_discard(zip);
    return entries;
}

void WriteZip(const std::filesystem::path& Archive,
              const std::vector<std::pair<std::string, TBytes>>& Entries, bool Stored) {
    int err = 0;
    zip_t* zip = zip_open(Archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) throw std::runtime_error("cannot create " + Archive.string());
    for (const auto& [name, bytes] : Entries) {
        // The final 0 leaves ownership with the caller: libzip keeps only the pointer and reads
        // the data in zip_close, so Entries must stay alive until then.
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = zip_file_add(zip, name.c_str(), source, 0);
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                 Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 6);
    }
    if (zip_close(zip) != 0) throw std::runtime_error("cannot write " + Archive.string());
}

void SetZipExtraField(const std::filesystem::path& Archive, int Entry, uint16_t Id, const TBytes& Data) {
    int err = 0;
    zip_t* zip = zip_open(Archive.c_str(), 0, &err);
    if (!zip) throw std::runtime_error("cannot open " + Archive.string());
    // Adds a new field to both the local header and the central directory. The change reaches the
    // disk only in zip_close, which runs only if setting the field succeeded.
    if (zip_file_extra_field_set(zip, static_cast<zip_uint64_t>(Entry), Id, ZIP_EXTRA_FIELD_NEW, Data.data(),
                                 static_cast<zip_uint16_t>(Data.size()), ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0 ||
        zip_close(zip) != 0)
        throw std::runtime_error("cannot write " + Archive.string());
}

namespace {
// Port lock files of the tests go to a folder of their own, never to /var/lock.
struct TTestLockFolder {
    TTempDir Dir;
    TTestLockFolder() {
        // A folder already set from outside wins. This runs during static initialisation, and
        // child processes inherit the variable through environ.
        if (!std::getenv("QMX_LOCK_DIR")) ::setenv("QMX_LOCK_DIR", Dir.Path().c_str(), 1);
    }
} TestLockFolder;
} // namespace

TReplugDevice::TReplugDevice(const std::filesystem::path& Link) : LinkPath(Link.string()) {
    Plug();
}

void TReplugDevice::Unplug() {
    ::unlink(LinkPath.c_str());
    // The link is gone before the terminal closes, so the path cannot lead to a closed terminal;
    // programs that hold it open see a hangup.
    Terminal.reset();
}

void TReplugDevice::Plug() {
    Terminal = std::make_unique<TPty>(false);
    // The link is made under a temporary name and renamed over LinkPath, which replaces any old
    // link in one step, so an observer never finds a half-made one.
    const std::string temp = LinkPath + ".new";
    ::unlink(temp.c_str());
    if (::symlink(Terminal->SlavePath().c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), LinkPath.c_str()) != 0)
        throw std::runtime_error("cannot link " + LinkPath);
}

TTcpServer::TTcpServer() {
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0, so the system picks a free one, which getsockname reads back;
    // parallel tests do not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(Listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(Listener, 4) != 0 ||
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    PortNumber = ntohs(address.sin_port);
}

TTcpServer::~TTcpServer() {
    CloseClient();
    StopListening();
}

// Serves one client at a time: the previous one is closed first, even if no new one arrives within
// the timeout.
bool TTcpServer::Accept(int TimeoutMs) {
    CloseClient();
    pollfd p{Listener, POLLIN, 0};
    if (::poll(&p, 1, TimeoutMs) <= 0) return false;
    Client = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    return Client >= 0;
}

void TTcpServer::Write(const TBytes& Bytes) {
    size_t done = 0;
    while (done < Bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error, and so an exception,
        // where SIGPIPE would end the test program.
        const ssize_t n = ::send(Client, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0 && errno != EINTR) throw std::runtime_error("write to the client failed");
        if (n > 0) done += static_cast<size_t>(n);
    }
}

TBytes TTcpServer::Read(size_t Count, int TimeoutMs) {
    TBytes out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (out.size() < Count && std::chrono::steady_clock::now() < end) {
        pollfd p{Client, POLLIN, 0};
        // The socket is blocking, so recv is called only once poll reports data or a close;
        // otherwise the timeout could not be kept.
        if (::poll(&p, 1, 50) <= 0) continue;
        uint8_t buf[4096];
        const ssize_t n = ::recv(Client, buf, std::min(sizeof buf, Count - out.size()), 0);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

void TTcpServer::CloseClient() {
    if (Client >= 0) ::close(Client);
    Client = -1;
}

// Only new connections are affected; a client already accepted stays connected until CloseClient.
void TTcpServer::StopListening() {
    if (Listener >= 0) ::close(Listener);
    Listener = -1;
}
