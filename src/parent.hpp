#pragma once

#include <cstdint>
#include <iostream>

// Each line is flushed as it ends (std::endl), so a reader of a pipe sees it at once.
class Parent {
public:
    void SayA() { std::cout << "Parent A" << std::endl; }

    void SayB()
    {
        SayPrivateA();
        value = 10;  // assigned, never accumulated: every SayB writes "10"
        std::cout << value << std::endl;
    }

private:
    void SayPrivateA() { std::cout << "Parent Private A" << std::endl; }

    std::int32_t value{};
};

class Child : public Parent {};
