// The board's clocks: a time of one clock given where another's, or where a
// count of ticks, is meant does not build; and board time runs on across the
// restarts that start the kernel's clock again.
#include "board_fixture.hpp"
#include "trace/trace.hpp"

#include <concepts>
#include <cstdint>
#include <functional>
#include <type_traits>

namespace {

using namespace board_fixture;
using board_fixture::HZ;  // not the board header's own

// ---- what builds ----

template <class T>
concept AdvanceTakes = requires(Board &b, T t)
{
    b.advance(t);
};
template <class T>
concept FireTakes = requires(board::Party &p, T t)
{
    p.fire(t);
};
template <class T>
concept HoldTakes = requires(board::Button &button, T t)
{
    button.hold(t);
};
template <class T>
concept RecorderLinesTakes = requires(board::Recorder &r, T t)
{
    r.lines(t, board::Lines{});
};
template <class T>
concept SecondsTakes = requires(T t)
{
    board::seconds(t);
};
template <class T>
concept StampTakes = requires(T t)
{
    board::stamp(t);
};
template <class T>
concept ParseTimeMaxTakes = requires(T t)
{
    board::parse_time("1s", t);
};

// Each takes its own kind and nothing else, not even the bare number.
static_assert(AdvanceTakes<Ticks>);
static_assert(!AdvanceTakes<BoardTime> && !AdvanceTakes<KernelTime> && !AdvanceTakes<RealTime>);
static_assert(!AdvanceTakes<uint64_t> && !AdvanceTakes<int>);
static_assert(FireTakes<KernelTime>);
static_assert(!FireTakes<RealTime> && !FireTakes<BoardTime> && !FireTakes<Ticks> && !FireTakes<uint64_t>);
static_assert(HoldTakes<Ticks>);
static_assert(!HoldTakes<KernelTime> && !HoldTakes<uint64_t>);
static_assert(RecorderLinesTakes<BoardTime>);
static_assert(!RecorderLinesTakes<KernelTime> && !RecorderLinesTakes<Ticks>);
static_assert(SecondsTakes<Ticks>);
static_assert(!SecondsTakes<BoardTime> && !SecondsTakes<KernelTime> && !SecondsTakes<uint64_t>);
static_assert(StampTakes<BoardTime>);
static_assert(!StampTakes<KernelTime> && !StampTakes<Ticks>);
static_assert(ParseTimeMaxTakes<Ticks> && !ParseTimeMaxTakes<uint64_t>);

// The host's clock is read as real time, not as the kernel's.
static_assert(std::is_assignable_v<std::function<RealTime()> &, RealTime (*)()>);
static_assert(!std::is_assignable_v<std::function<RealTime()> &, KernelTime (*)()>);
static_assert(!std::is_assignable_v<std::function<RealTime()> &, uint64_t (*)()>);

// No clock turns into another, or into a count, by itself.
static_assert(!std::is_constructible_v<BoardTime, KernelTime> &&
              !std::is_constructible_v<KernelTime, RealTime>);
static_assert(!std::is_constructible_v<Ticks, KernelTime> && !std::is_constructible_v<KernelTime, Ticks>);
static_assert(!std::is_convertible_v<uint64_t, Ticks> && !std::is_convertible_v<uint64_t, KernelTime>);
static_assert(!std::is_convertible_v<Ticks, uint64_t> && !std::is_convertible_v<BoardTime, uint64_t>);

// The arithmetic: a time and ticks make a time of its clock, two times of
// one clock are ticks apart; times of two clocks neither subtract nor compare,
// and two times do not add.
template <class A, class B>
concept Subtract = requires(A a, B b)
{
    a - b;
};
template <class A, class B>
concept Add = requires(A a, B b)
{
    a + b;
};
template <class A, class B>
concept Compare = requires(A a, B b)
{
    a < b;
};

static_assert(std::same_as<decltype(KernelTime() + Ticks()), KernelTime>);
static_assert(std::same_as<decltype(BoardTime() - Ticks()), BoardTime>);
static_assert(std::same_as<decltype(RealTime() - RealTime()), Ticks>);
static_assert(std::same_as<decltype(Ticks() + Ticks()), Ticks>);
static_assert(!Subtract<BoardTime, KernelTime> && !Subtract<KernelTime, RealTime> &&
              !Subtract<Ticks, KernelTime>);
static_assert(!Add<KernelTime, KernelTime> && !Add<Ticks, BoardTime> && !Add<KernelTime, uint64_t>);
static_assert(!Compare<BoardTime, KernelTime> && !Compare<KernelTime, Ticks> && !Compare<Ticks, uint64_t>);

// ---- how they run ----

TEST_F(BoardTest, BoardTimeRunsOnAcrossARestartWhileTheKernelsStartsAgain)
{
    pass(250);
    EXPECT_EQ(b.uptime(), KernelTime(250));
    EXPECT_EQ(b.elapsed(), BoardTime(250));
    const std::string seen = command("brdio restart");
    ASSERT_EQ(b.boots(), 2u);
    EXPECT_EQ(b.uptime(), KernelTime(0));
    EXPECT_EQ(b.elapsed(), BoardTime(250));
    EXPECT_EQ(b.restarts(), std::vector<BoardTime>{BoardTime(250)});
    // The new boot's messages are stamped with board time, not the boot's own.
    EXPECT_NE(seen.find("[    2.50] board: boot 2\r\n"), std::string::npos) << seen;
    // The real clock and an advance move both on alike.
    pass(100);
    command("advance 2s");
    EXPECT_EQ(b.uptime(), KernelTime(300));
    EXPECT_EQ(b.elapsed(), BoardTime(550));
}

}  // namespace
