#include "parent.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

int main()
{
    // Both objects are kept until the process ends; the operating system reclaims them.
    Parent* parent = new Parent();
    parent->SayA();
    parent->SayB();

    Child* child = new Child();
    child->SayA();
    child->SayB();

    // A failed write must not look like success to the caller. Once the stream has failed it
    // writes nothing more, so errno still holds the reason of the write that failed.
    if (!std::cout) {
        std::cerr << "parent-demo: write error: " << std::strerror(errno) << '\n';
        return 1;
    }
    return 0;
}
