#include "parent.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Each holds when the operation can be called from outside the class, and it returns nothing.
template <class T>
concept CanSayA = std::is_void_v<decltype(std::declval<T&>().SayA())>;
template <class T>
concept CanSayPrivateA = std::is_void_v<decltype(std::declval<T&>().SayPrivateA())>;

// Plain value types: no table of virtual operations, nothing but the one integer.
static_assert(!std::is_polymorphic_v<Parent>);
static_assert(sizeof(Parent) == sizeof(std::int32_t));
static_assert(sizeof(Child) == sizeof(Parent));
static_assert(std::is_convertible_v<Child*, Parent*>, "Child derives publicly from Parent");
static_assert(CanSayA<Parent> && CanSayA<Child>);
static_assert(!CanSayPrivateA<Parent> && !CanSayPrivateA<Child>, "SayPrivateA is the class's own");

// Collects what reaches the stream, one entry per flush, so a test sees where each flush fell.
class FlushRecorder : public std::streambuf {
public:
    std::vector<std::string> flushes;
    std::string unflushed;

protected:
    int_type overflow(int_type ch) override
    {
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            unflushed += traits_type::to_char_type(ch);
        }
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        unflushed.append(text, static_cast<std::size_t>(count));
        return count;
    }
    int sync() override
    {
        flushes.push_back(std::exchange(unflushed, {}));
        return 0;
    }
};

// Behaves like a full device: every write and flush fails. It counts each attempt and keeps the
// text it was offered, so a test sees whether anything more reached it.
class FailingDevice : public std::streambuf {
public:
    int attempts = 0;
    std::string offered;

protected:
    int_type overflow(int_type ch) override
    {
        ++attempts;
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            offered += traits_type::to_char_type(ch);
        }
        return traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        ++attempts;
        offered.append(text, static_cast<std::size_t>(count));
        return 0;
    }
    int sync() override
    {
        ++attempts;
        return -1;
    }
};

// Points std::cout at a test buffer for the length of one test.
template <class Buffer>
class CoutRedirect {
public:
    CoutRedirect() : saved_(std::cout.rdbuf(&buffer)) {}
    ~CoutRedirect()
    {
        std::cout.rdbuf(saved_);  // also clears any failure the test left on the stream
    }
    CoutRedirect(const CoutRedirect&) = delete;
    CoutRedirect& operator=(const CoutRedirect&) = delete;
    CoutRedirect(CoutRedirect&&) = delete;
    CoutRedirect& operator=(CoutRedirect&&) = delete;

    Buffer buffer;

private:
    std::streambuf* saved_;
};

using Lines = std::vector<std::string>;

// A Child must behave exactly as a Parent, so every test runs on both.
template <class T>
class ParentFamily : public ::testing::Test {
protected:
    T object{};  // value-initialised, as the program creates them
    CoutRedirect<FlushRecorder> cout;

    [[nodiscard]] const Lines& flushes() const { return cout.buffer.flushes; }
};

using ParentAndChild = ::testing::Types<Parent, Child>;
TYPED_TEST_SUITE(ParentFamily, ParentAndChild);

TYPED_TEST(ParentFamily, SayAWritesOneFlushedLine)
{
    this->object.SayA();
    EXPECT_EQ(this->flushes(), Lines({"Parent A\n"}));
    EXPECT_EQ(this->cout.buffer.unflushed, "");
}

TYPED_TEST(ParentFamily, SayBWritesThePrivateLineThenTenEachFlushed)
{
    this->object.SayB();
    EXPECT_EQ(this->flushes(), Lines({"Parent Private A\n", "10\n"}));
    EXPECT_EQ(this->cout.buffer.unflushed, "");
}

TYPED_TEST(ParentFamily, RepeatedSayBAssignsTenRatherThanAccumulating)
{
    this->object.SayB();
    this->object.SayA();
    this->object.SayB();
    this->object.SayB();
    EXPECT_EQ(this->flushes(), Lines({"Parent Private A\n", "10\n", "Parent A\n", "Parent Private A\n",
                                      "10\n", "Parent Private A\n", "10\n"}));
}

TYPED_TEST(ParentFamily, FailedStreamIsLeftAloneAndNothingMoreIsAttempted)
{
    CoutRedirect<FailingDevice> device;
    this->object.SayA();
    EXPECT_TRUE(std::cout.bad());
    EXPECT_EQ(device.buffer.offered, "Parent A");  // the write that failed, and nothing after it
    const int attempts_before_failure_noticed = device.buffer.attempts;

    // Later operations still return normally, and nothing more reaches the failed device.
    this->object.SayB();
    this->object.SayA();
    EXPECT_EQ(device.buffer.attempts, attempts_before_failure_noticed);
    EXPECT_EQ(device.buffer.offered, "Parent A");
}

}  // namespace
