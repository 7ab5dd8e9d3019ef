// What a scripted run has seen of the serial console: its bytes cut into
// lines, each passed on as it is complete, and the lines since the last
// command that the script's expectations have not used up yet.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace board {

class Transcript {
public:
    explicit Transcript(std::function<void(std::string_view)> out) : out_(std::move(out)) {}

    // Bytes from the serial console.
    void take(std::string_view bytes) { raw_.append(bytes); }
    // Passes on each complete line (with its LF) and keeps it for matching.
    void flush();
    // A command starts: what came before it can no longer be matched.
    void clear() { pending_.clear(); }
    // The first line not used up, from `from` on, that contains `text`.
    std::optional<size_t> find(const std::string &text, size_t from = 0) const;
    size_t size() const { return pending_.size(); }
    const std::string &line(size_t at) const { return pending_[at]; }
    // The lines before `at` are used up; the line at `at` stays, so that a
    // second expectation may match it too.
    void use_up_to(size_t at) { pending_.erase(pending_.begin(), pending_.begin() + long(at)); }
    // The last line passed on.
    const std::string &last_line() const { return last_; }

    // The board died (a kernel self-check failed), and why.
    bool died = false;
    std::string panic;

private:
    std::function<void(std::string_view)> out_;
    std::string raw_;
    std::string last_;
    std::deque<std::string> pending_;
};

}  // namespace board
