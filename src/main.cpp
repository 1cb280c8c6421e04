#include "parent.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

// A failed write must not look like success to the caller. Once the stream has failed it writes
// nothing more, so errno still holds the reason of the write that failed.
int ExitStatusAfterOutput()
{
    if (std::cout) {
        return 0;
    }
    std::cerr << "parent-demo: write error: " << std::strerror(errno) << '\n';
    return 1;
}

}  // namespace

int main()
{
    // Both objects are kept until the process ends, on purpose; the system reclaims them.
    // NOLINTBEGIN(cppcoreguidelines-owning-memory,clang-analyzer-cplusplus.NewDeleteLeaks)
    auto* parent = new Parent();
    parent->SayA();
    parent->SayB();

    auto* child = new Child();
    child->SayA();
    child->SayB();

    return ExitStatusAfterOutput();
    // NOLINTEND(cppcoreguidelines-owning-memory,clang-analyzer-cplusplus.NewDeleteLeaks)
}
