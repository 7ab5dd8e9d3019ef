/*
 * Turns line changes and restarts into a value-change dump, one tick at a time. Calls to lines and
 * restart only gather state for the tick under way; write_step puts it into the dump when at moves
 * to another tick, or at close. The dump stream is the file itself or, for a diagram, a memory
 * buffer that close draws the picture from. Since close gives up that stream, it has to be the
 * last call that writes.
 */
#include "trace.hpp"
#include "svg.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace board {

namespace {

std::string cannot_write(const std::string &path, int error)
{
    // A stream can be marked failed while errno is 0, so EIO stands in to keep the message from
    // reading "Success".
    return "cannot write " + printable(path) + ": " + std::strerror(error ? error : EIO);
}

}  // namespace

bool Trace::is_diagram(const std::string &path)
{
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0;
}

std::unique_ptr<Recorder> Trace::open(const std::string &path, BoardTime tick, Lines lines, std::string *why)
{
    std::unique_ptr<Trace> t(new Trace);
    t->path_ = path;
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        *why = cannot_write(path, errno);
        return nullptr;
    }
    if (is_diagram(path)) {
        t->diagram_ = f;
        // The buffer's pointer and size are current only after a flush or close of the stream, so
        // they are read only once close has closed it.
        t->dump_ = open_memstream(&t->memory_, &t->memory_size_);
        if (!t->dump_) {
            *why = cannot_write(path, errno);
            return nullptr;
        }
    } else {
        t->dump_ = f;
    }
    std::fprintf(t->dump_,
                 "$comment the simulated board's GPIO lines: 1 is pressed or lit $end\n"
                 "$timescale %u ms $end\n"
                 "$scope module board $end\n",
                 1000 / HZ);
    for (const LineInfo &l : BOARD_LINES)
        std::fprintf(t->dump_, "$var wire 1 %c %s $end\n", l.id, l.wire_name().c_str());
    std::fprintf(t->dump_,
                 "$var event 1 %c restart $end\n"
                 "$var wire 1 %c %s $end\n"
                 "$upscope $end\n"
                 "$enddefinitions $end\n",
                 RESTART_EVENT_ID, RESTART_PULSE_ID, RESTART_WIRE);
    t->step_ = t->stamped_ = tick;
    t->step_lines_ = lines;
    return t;
}

Trace::~Trace()
{
    if (dump_)
        std::fclose(dump_);
    if (diagram_)
        std::fclose(diagram_);
    std::free(memory_);
}

void Trace::stamp(BoardTime tick)
{
    // Changes at one tick share a stamp. The first is written regardless, because open has already
    // set stamped_ to the starting tick.
    if (tick != stamped_ || !started_)
        std::fprintf(dump_, "#%llu\n", (unsigned long long)tick.tick());
    stamped_ = tick;
}

void Trace::end_pulse()
{
    stamp(*pulse_end_);
    std::fprintf(dump_, "0%c\n", RESTART_PULSE_ID);
    pulse_end_.reset();
}

void Trace::write_step()
{
    // The pulse falls before this step's changes, so that stamps keep rising: after a restart at
    // 50 and a next step at 80, #51 comes before #80.
    if (pulse_end_ && *pulse_end_ <= step_)
        end_pulse();
    if (!started_) {
        // Must precede setting started_, or a first step at the opening tick would get no stamp.
        stamp(step_);
        started_ = true;
        std::fprintf(dump_, "$dumpvars\n");
        for (const LineInfo &l : BOARD_LINES)
            std::fprintf(dump_, "%d%c\n", int(step_lines_[l]), l.id);
        std::fprintf(dump_, "0%c\n$end\n", RESTART_PULSE_ID);
        written_ = step_lines_;
    }
    for (const LineInfo &l : BOARD_LINES)
        if (step_lines_[l] != written_[l]) {
            stamp(step_);
            std::fprintf(dump_, "%d%c\n", int(step_lines_[l]), l.id);
        }
    written_ = step_lines_;
    if (step_restart_) {
        stamp(step_);
        std::fprintf(dump_, "1%c\n1%c\n$comment boot %u $end\n", RESTART_EVENT_ID, RESTART_PULSE_ID,
                     step_boot_);
        pulse_end_ = step_ + Ticks(1);
        step_restart_ = false;
    }
}

void Trace::at(BoardTime tick)
{
    if (tick == step_)
        return;
    write_step();
    step_ = tick;
}

void Trace::lines(BoardTime tick, Lines now)
{
    at(tick);
    step_lines_ = now;
}

void Trace::restart(BoardTime tick, unsigned boot)
{
    at(tick);
    step_restart_ = true;
    step_boot_ = boot;
}

bool Trace::flush(std::string *why)
{
    // The step under way is still only gathered, so its changes are not among what is pushed out.
    if (std::fflush(dump_) == 0 && !std::ferror(dump_))
        return true;
    *why = cannot_write(path_, errno);
    return false;
}

bool Trace::close(BoardTime tick, std::string *why)
{
    write_step();
    // A restart at the stop's own tick keeps its tick of pulse: the trace
    // then ends as the pulse falls.
    if (pulse_end_) {
        // With a restart at 70 and a stop at 70, the end becomes 71; end_pulse stamps it and the
        // stamp below adds nothing.
        tick = std::max(tick, *pulse_end_);
        end_pulse();
    }
    stamp(tick);
    bool ok = !std::ferror(dump_);
    int error = ok ? 0 : EIO;
    if (std::fclose(dump_) != 0 && ok) {
        ok = false;
        error = errno;
    }
    dump_ = nullptr;
    if (ok && diagram_) {
        std::string picture = svg_from_vcd(std::string(memory_, memory_size_), path_);
        ok = std::fwrite(picture.data(), 1, picture.size(), diagram_) == picture.size() &&
             std::fflush(diagram_) == 0;
        error = ok ? 0 : errno;
    }
    // The close comes before the test of ok, so the file is closed even after an earlier failure,
    // whose error is kept.
    if (diagram_ && std::fclose(diagram_) != 0 && ok) {
        ok = false;
        error = errno;
    }
    diagram_ = nullptr;
    if (!ok)
        *why = cannot_write(path_, error);
    return ok;
}

}  // namespace board
