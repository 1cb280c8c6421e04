#include "parent.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

// Under LeakSanitizer the two objects kept on purpose are named to it, so it reports any other leak.
// The build says when it sanitizes; GCC says so too for a build with flags of its own.
#if defined(PARENT_DEMO_SANITIZED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAK__)
#define PARENT_DEMO_LEAK_CHECKED
#endif
#ifdef PARENT_DEMO_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Marks an object that lives until the process ends, on purpose; the system reclaims it.
template <class T>
T* KeptUntilExit(T* object)
{
#ifdef PARENT_DEMO_LEAK_CHECKED
    __lsan_ignore_object(object);
#endif
    return object;
}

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
    // Both objects are kept until the process ends, on purpose.
    // NOLINTBEGIN(cppcoreguidelines-owning-memory,clang-analyzer-cplusplus.NewDeleteLeaks)
    auto* parent = KeptUntilExit(new Parent());
    parent->SayA();
    parent->SayB();

    auto* child = KeptUntilExit(new Child());
    child->SayA();
    child->SayB();

    // cppcheck-suppress memleak ; kept on purpose, as above
    return ExitStatusAfterOutput();
    // NOLINTEND(cppcoreguidelines-owning-memory,clang-analyzer-cplusplus.NewDeleteLeaks)
}
