#pragma once

#include <cstdint>
#include <iostream>

// Each line is flushed as it ends (std::endl), so a reader of a pipe sees it at once.
class Parent {
public:
    // cppcheck-suppress functionStatic ; an operation of every object by design, though it reads no state
    void SayA() { std::cout << "Parent A" << std::endl; }

    void SayB()
    {
        SayPrivateA();
        value = 10;  // assigned, never accumulated: every SayB writes "10"
        std::cout << value << std::endl;
    }

private:
    // cppcheck-suppress functionStatic ; as SayA
    void SayPrivateA() { std::cout << "Parent Private A" << std::endl; }

    std::int32_t value{};
};

class Child : public Parent {};
