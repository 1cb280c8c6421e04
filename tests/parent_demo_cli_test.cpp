// Runs the built executable as a separate process and compares its bytes exactly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

// POSIX leaves declaring it to the program; macOS's headers do not.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

const std::string kSixLines = "Parent A\nParent Private A\n10\nParent A\nParent Private A\n10\n";

enum class Input : std::uint8_t { Empty, Closed };
enum class Output : std::uint8_t { Pipe, File, FullDevice, Closed };

// Every member has an initializer, so a case names only what it changes; GCC warns of a member
// without one that a designated initializer leaves out.
// NOLINTBEGIN(readability-redundant-member-init)
struct Launch {
    std::vector<std::string> arguments{};
    Input input = Input::Empty;
    Output output = Output::Pipe;
    std::vector<std::string> environment{};  // NAME=VALUE entries set over the test's own environment
};
// NOLINTEND(readability-redundant-member-init)

struct Outcome {
    std::string out;
    std::string err;
    int exit_status = -1;  // 128 + signal number when killed by a signal, as shells report it
};

void Check(int result, const char* what)
{
    if (result != 0) {
        throw std::system_error(result == -1 ? errno : result, std::generic_category(), what);
    }
}

// A unique temporary file that is removed again when the test is done with it.
class TempFile {
public:
    TempFile() : path_(::testing::TempDir() + "parent-demo-XXXXXX")
    {
        const int fd = ::mkstemp(path_.data());
        if (fd == -1) {
            throw std::system_error(errno, std::generic_category(), "mkstemp");
        }
        ::close(fd);
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile(TempFile&&) = delete;
    TempFile& operator=(TempFile&&) = delete;

    [[nodiscard]] const char* path() const { return path_.c_str(); }
    [[nodiscard]] std::string Contents() const
    {
        std::ifstream file(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

private:
    std::string path_;
};

// The test's environment with the launch's entries set over it; the sanitizers' options pass through.
std::vector<std::string> EnvironmentFor(const Launch& launch)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string inherited(*entry);
        const std::string name = inherited.substr(0, inherited.find('=') + 1);
        const auto sets_it = [&name](const std::string& wanted) { return wanted.starts_with(name); };
        // NOLINTNEXTLINE(modernize-use-ranges): libc++ 14 lacks std::ranges::any_of.
        if (std::none_of(launch.environment.begin(), launch.environment.end(), sets_it)) {
            entries.push_back(inherited);
        }
    }
    entries.insert(entries.end(), launch.environment.begin(), launch.environment.end());
    return entries;
}

std::vector<char*> NullTerminated(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

void OpenCloseOnExecPipe(std::array<int, 2>& fds)
{
    Check(::pipe(fds.data()), "pipe");
    for (const int fd : fds) {
        Check(::fcntl(fd, F_SETFD, FD_CLOEXEC) == -1 ? -1 : 0, "fcntl");
    }
}

std::string ReadAll(int fd)
{
    std::string text;
    std::array<char, 4096> chunk{};
    while (true) {
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count == 0) {
            return text;
        }
        if (count > 0) {
            text.append(chunk.data(), static_cast<std::size_t>(count));
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "read");
        }
    }
}

Outcome RunDemo(const Launch& launch)
{
    TempFile out_file;
    TempFile err_file;
    std::array<int, 2> pipe_fds{-1, -1};

    posix_spawn_file_actions_t actions{};
    Check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    if (launch.input == Input::Empty) {
        Check(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0), "stdin");
    } else {
        Check(posix_spawn_file_actions_addclose(&actions, STDIN_FILENO), "stdin");
    }
    switch (launch.output) {
    case Output::Pipe:
        OpenCloseOnExecPipe(pipe_fds);
        Check(posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO), "stdout");
        break;
    case Output::File:
        Check(
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.path(), O_WRONLY | O_TRUNC, 0),
            "stdout");
        break;
    case Output::FullDevice:
        Check(posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0), "stdout");
        break;
    case Output::Closed:
        Check(posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO), "stdout");
        break;
    }
    Check(posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.path(), O_WRONLY | O_TRUNC, 0),
          "stderr");

    std::vector<std::string> words{PARENT_DEMO_PATH};
    words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> environment = EnvironmentFor(launch);
    const std::vector<char*> argv = NullTerminated(words);
    const std::vector<char*> envp = NullTerminated(environment);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, PARENT_DEMO_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Check(spawned, "posix_spawn");

    Outcome outcome;
    if (launch.output == Output::Pipe) {
        ::close(pipe_fds[1]);
        outcome.out = ReadAll(pipe_fds[0]);
        ::close(pipe_fds[0]);
    }
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited == -1 && errno == EINTR);
    Check(waited == pid ? 0 : -1, "waitpid");
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (launch.output == Output::File) {
        outcome.out = out_file.Contents();
    }
    outcome.err = err_file.Contents();
    return outcome;
}

// The project's one rule for what a check needs and the system lacks (check_support.cmake): the case
// reports itself skipped, or fails where PARENT_DEMO_STRICT_CHECKS is 1, naming what is missing.
void SkipCheckWithout(const std::string& needed)
{
    const char* strict = std::getenv("PARENT_DEMO_STRICT_CHECKS");
    if (strict != nullptr && std::string(strict) == "1") {
        FAIL() << "PARENT_DEMO_STRICT_CHECKS is 1 and this case cannot run; it needs " << needed;
    }
    GTEST_SKIP() << "this case needs " << needed;
}

// Names each parameterised case after its own `name` field.
constexpr auto CaseName = [](const auto& param_info) { return std::string(param_info.param.name); };

struct NormalRun {
    const char* name;
    Launch launch;
};

// Test names show the case's name rather than its bytes.
void PrintTo(const NormalRun& run, std::ostream* out) { *out << run.name; }

class NormalRuns : public ::testing::TestWithParam<NormalRun> {};

TEST_P(NormalRuns, WriteExactlyTheSixLinesAndSucceed)
{
    const Outcome outcome = RunDemo(GetParam().launch);
    EXPECT_EQ(outcome.out, kSixLines);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, NormalRuns,
    ::testing::Values(
        NormalRun{"NoArgumentsToPipe", {}},
        NormalRun{"ArgumentsAreIgnored", {{"--help", "-x", "", "two words", "\xc3\xa9t\xc3\xa9", "--"}}},
        NormalRun{"StdinClosed", {.input = Input::Closed}},
        NormalRun{"StdoutToFile", {.output = Output::File}},
        NormalRun{"StdinClosedAndStdoutToFile", {.input = Input::Closed, .output = Output::File}},
        // Nothing is taken from the locale, so one the system lacks changes nothing.
        NormalRun{"UnknownLocaleInEnvironment", {.environment = {"LC_ALL=xx_XX.UTF-8", "LANG=xx_XX.UTF-8"}}}),
    CaseName);

struct FailedWrite {
    const char* name;
    Output output;
    const char* reason;
};

void PrintTo(const FailedWrite& run, std::ostream* out) { *out << run.name; }

class FailedWrites : public ::testing::TestWithParam<FailedWrite> {};

TEST_P(FailedWrites, AreReportedOnStderrWithStatusOne)
{
    if (GetParam().output == Output::FullDevice && ::access("/dev/full", W_OK) != 0) {
        SkipCheckWithout("/dev/full");
        return;
    }
    const Outcome outcome = RunDemo({.output = GetParam().output});
    EXPECT_EQ(outcome.err, std::string("parent-demo: write error: ") + GetParam().reason + "\n");
    EXPECT_EQ(outcome.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, FailedWrites,
    ::testing::Values(FailedWrite{"FullDevice", Output::FullDevice, "No space left on device"},
                      FailedWrite{"ClosedStdout", Output::Closed, "Bad file descriptor"}),
    CaseName);

}  // namespace
