// Runs the built program in its own directory, with the limits, users,
// descriptors and faults a test asks for, and collects what it did.
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <linux/capability.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A copy of the file at path that any user can reach and run: a run as
// another user cannot go through a checkout or a build directory that is
// private to the test's user. The copies go with the test program.
std::string reachable_copy(const std::string& path) {
    struct copies {
        std::string dir;
        std::map<std::string, std::string> of;
        ~copies() {
            std::error_code ec;
            if (!dir.empty()) fs::remove_all(dir, ec);
        }
    };
    static copies made;
    if (auto it = made.of.find(path); it != made.of.end()) return it->second;
    if (made.dir.empty()) {
        char dir[] = "/tmp/pcdconv-reachable-XXXXXX";
        if (!::mkdtemp(dir) || ::chmod(dir, 0755) != 0) throw std::runtime_error("mkdtemp");
        made.dir = dir;
    }
    const std::string to = made.dir + "/" + fs::path(path).filename().string();
    fs::copy_file(path, to, fs::copy_options::overwrite_existing);
    if (::chmod(to.c_str(), 0755) != 0) throw std::runtime_error("chmod " + to);
    return made.of[path] = to;
}

std::vector<std::string> command(const run_options& opt) {
    std::vector<std::string> argv;
    if (const char* runner = std::getenv("PCDCONV_RUNNER")) {
        std::istringstream words(runner);
        for (std::string w; words >> w;) argv.push_back(w);
    }
    const char* bin = std::getenv("PCDCONV_BIN");
    argv.emplace_back(opt.user ? reachable_copy(bin ? bin : PCDCONV_BIN) : std::string(bin ? bin : PCDCONV_BIN));
    argv.insert(argv.end(), opt.args.begin(), opt.args.end());
    return argv;
}

// Becomes user in a child about to exec or act: the groups first, while
// the process may still set them. false when the system refuses.
bool become(const user_ids& user) {
    std::vector<gid_t> groups(user.groups.begin(), user.groups.end());
    return ::setgroups(groups.size(), groups.data()) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
           ::setresuid(user.uid, user.uid, user.uid) == 0;
}

}  // namespace

int as_user(const user_ids& user, const std::function<int()>& action) {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) ::_exit(become(user) ? action() & 0xff : 255);
    int ws;
    while (::waitpid(pid, &ws, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid");
    return WIFEXITED(ws) && WEXITSTATUS(ws) != 255 ? WEXITSTATUS(ws) : -1;
}

bool emulated() {
    const char* r = std::getenv("PCDCONV_RUNNER");
    return r && *r;
}

const char* injector() {
#ifdef PCDCONV_INJECTOR
    // The harness of a native build also runs cross-built programs (PCDCONV_BIN).
    if (!emulated() && !std::getenv("PCDCONV_BIN")) return PCDCONV_INJECTOR;
#endif
    return nullptr;
}

bool windows_target() {
    const char* t = std::getenv("PCDCONV_TARGET");
    return t && std::string(t) == "windows";
}

std::string console(std::string text) {
    if (!windows_target()) return text;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 7, "result/") == 0) {
            out += "result\\";
            i += 6;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string shown_bytes(const std::string& bytes) {
    std::string s;
    char hex[8];
    for (unsigned char c : bytes) {
        if (c == '\n') s += "\\n\n";
        else if (c >= 0x20 && c < 0x7f && c != '\\') s += char(c);
        else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s;
}

work_dir::work_dir(bool with_result, const std::string& parent) : temp_dir(parent) {
    if (with_result) fs::create_directory(at("result"));
}

std::vector<std::string> work_dir::result_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(at("result"), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

running work_dir::start(const run_options& opt) const {
    running p;
    p.argv_ = command(opt);
    // The injector, as the program: where the user it runs as can reach it.
    const std::string preload = (opt.inject.empty() && !opt.fast_clock) || !injector() ? ""
                                : opt.user                        ? reachable_copy(injector())
                                                                  : injector();
    p.dir_ = path();
    p.out_limit_ = opt.stdout_closed_after;
    std::vector<char*> argv;
    for (auto& a : p.argv_) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) || ::pipe(err_pipe)) throw std::runtime_error("pipe");
    // A small pipe, so that a program that writes more than a few bytes is
    // still writing when the test closes its end.
    if (opt.stdout_closed_after >= 0 || opt.small_stdout_pipe) ::fcntl(out_pipe[0], F_SETPIPE_SZ, 4096);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (::chdir(p.dir_.c_str())) ::_exit(126);
        ::dup2(out_pipe[1], 1);
        ::dup2(opt.one_pipe ? out_pipe[1] : err_pipe[1], 2);
        if (opt.stdout_to_dev_full) {
            int full = ::open("/dev/full", O_WRONLY);
            ::dup2(full, 1);
        }
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        if (opt.file_size_limit >= 0) {
            ::signal(SIGXFSZ, SIG_DFL);  // the program must ignore it itself, so that a write past the limit fails with EFBIG
            rlimit lim{rlim_t(opt.file_size_limit), rlim_t(opt.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (opt.open_files_limit >= 0) {
            // As from a shell: nothing open but the standard descriptors.
            for (int fd = 3; fd < 1024; ++fd) ::close(fd);
            rlimit lim{rlim_t(opt.open_files_limit), rlim_t(opt.open_files_limit)};
            ::setrlimit(RLIMIT_NOFILE, &lim);
            // A sanitized build's leak check at exit needs a descriptor of
            // its own, which a limit this low leaves it none of.
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        }
        if (opt.address_space_limit >= 0) {
            rlimit lim{rlim_t(opt.address_space_limit), rlim_t(opt.address_space_limit)};
            ::setrlimit(RLIMIT_AS, &lim);
        }
        if (opt.modes_bind_root && ::geteuid() == 0) {
            // Out of the bounding set, the two are not given back at exec.
            if (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) ||
                ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0))
                ::_exit(125);
        }
        if (opt.umask >= 0) ::umask(mode_t(opt.umask));
        if (opt.user && !become(*opt.user)) ::_exit(125);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
        for (int sig : opt.ignored_signals) ::signal(sig, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int sig : opt.blocked_signals) sigaddset(&blocked, sig);
        ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
        for (int fd : opt.closed_fds) ::close(fd);
        if (!preload.empty()) {
            ::setenv("LD_PRELOAD", preload.c_str(), 1);
            ::setenv("PCDCONV_INJECT", opt.inject.c_str(), 1);
            if (opt.fast_clock) ::setenv("PCDCONV_INJECT_CLOCK", "fast", 1);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    p.pid_ = pid;
    p.out_ = out_pipe[0];
    p.err_ = err_pipe[0];
    return p;
}

running::running(running&& o) noexcept
    : pid_(o.pid_), out_(o.out_), err_(o.err_), out_limit_(o.out_limit_), ended_(o.ended_), ws_(o.ws_),
      argv_(std::move(o.argv_)),
      dir_(std::move(o.dir_)) {
    o.pid_ = o.out_ = o.err_ = -1;
}

running::~running() {
    if (pid_ > 0) {
        if (!ended_) ::kill(pid_, SIGKILL);
        wait();
    }
}

void running::signal(int sig) const { ::kill(pid_, sig); }

bool running::stops_unread(int ms) {
    for (int waited = 0; !ended_ && waited < ms; waited += 5) {
        int ws;
        if (::waitpid(pid_, &ws, WNOHANG | WUNTRACED) == pid_) {
            if (WIFSTOPPED(ws)) return true;
            ended_ = true;
            ws_ = ws;
        } else {
            ::usleep(5000);
        }
    }
    return false;
}

bool running::ends_unread(int ms) {
    for (int waited = 0; !ended_ && waited < ms; waited += 5) {
        ended_ = ::waitpid(pid_, &ws_, WNOHANG) == pid_;
        if (!ended_) ::usleep(5000);
    }
    return ended_;
}

run_result running::wait() {
    run_result r;
    // Read both streams until they end, or until the program has ended and
    // they are drained: processes it started (an emulator's own) may keep
    // them open longer.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    char buf[65536];
    int ws = ws_;
    bool ended = ended_;
    while (open_fds > 0) {
        int ready = ::poll(fds, 2, ended ? 0 : 20);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll");
        }
        if (ready == 0) {
            if (ended) break;
            ended = ::waitpid(pid_, &ws, WNOHANG) == pid_;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            std::size_t want = sizeof buf;
            if (i == 0 && out_limit_ >= 0) want = std::min(want, std::size_t(out_limit_) - r.out.size());
            ssize_t got = want ? ::read(fds[i].fd, buf, want) : 0;
            if (got > 0) {
                sinks[i]->append(buf, std::size_t(got));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    out_ = err_ = -1;
    if (!ended) ::waitpid(pid_, &ws, 0);
    pid_ = -1;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.signaled = WIFSIGNALED(ws) ? WTERMSIG(ws) : 0;

    std::ostringstream s;
    s << "command:";
    for (auto& a : argv_) s << ' ' << a;
    s << "\ndirectory: " << dir_ << "\nexit status: " << r.status << (r.signaled ? " (ended by a signal)" : "")
      << "\n--- stdout ---\n"
      << shown_bytes(r.out) << "\n--- stderr ---\n" << shown_bytes(r.err) << "\n--- result/ ---\n";
    std::error_code ec;
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(fs::path(dir_) / "result", ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (auto& n : names) s << n << ' ';
    r.shown = s.str();
    return r;
}
