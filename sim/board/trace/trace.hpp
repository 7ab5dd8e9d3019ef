// The board's trace: its GPIO lines and restarts over board time, as a
// value-change dump (time in ticks), or, for a file named *.svg, as a timing
// diagram drawn from that dump when the trace ends.
//
// The changes of one tick are written together once the time moves past it:
// each wire at most once a time stamp, and only when its value changed, so a
// restart (lines dropped, then set again by the boot) shows no glitch of no
// width. The restart is an event, and again a pulse of one tick on a wire of
// its own, for viewers that show only wires, with a comment naming the boot
// it begins ("boot 2").
#pragma once

#include "board/board.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace board {

class Trace final : public Recorder {
public:
    // Starts a trace to `path` at `tick` with the lines as they are. Null,
    // with the reason, when the file cannot be written.
    static std::unique_ptr<Recorder> open(const std::string &path, BoardTime tick, Lines lines,
                                          std::string *why);
    // A file named *.svg gets the diagram.
    static bool is_diagram(const std::string &path);
    ~Trace() override;
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;

    const std::string &path() const override { return path_; }
    void lines(BoardTime tick, Lines now) override;
    // A restart at `tick` into boot number `boot`.
    void restart(BoardTime tick, unsigned boot) override;
    // Pushes what was written to the file; false, with the reason, when the
    // file did not take it.
    bool flush(std::string *why) override;
    // Ends the trace with a time stamp at `tick` (a restart's pulse at it
    // falls a tick later, and the trace ends there), so the last values hold
    // to the end, and closes the file; false, with the reason, when it could not
    // all be written.
    bool close(BoardTime tick, std::string *why) override;

private:
    Trace() = default;
    void at(BoardTime tick);  // the step under way moves to `tick`
    void write_step();
    void end_pulse();
    void stamp(BoardTime tick);

    std::string path_;
    std::FILE *dump_ = nullptr;     // the dump: the file, or memory for a diagram
    std::FILE *diagram_ = nullptr;  // the diagram's file, written at the end
    char *memory_ = nullptr;
    size_t memory_size_ = 0;
    bool started_ = false;  // the values at the start are written
    BoardTime stamped_;     // the last time stamp written
    BoardTime step_;        // the tick whose changes are gathered
    Lines written_, step_lines_;
    bool step_restart_ = false;
    unsigned step_boot_ = 0;             // the boot the restart begins
    std::optional<BoardTime> pulse_end_;  // when the restart pulse falls
};

}  // namespace board
