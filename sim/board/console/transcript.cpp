#include "transcript.hpp"

namespace board {

void Transcript::flush()
{
    size_t start = 0;
    for (size_t nl; (nl = raw_.find('\n', start)) != std::string::npos; start = nl + 1) {
        last_ = raw_.substr(start, nl - start);
        out_(last_ + "\n");
        pending_.push_back(last_);
    }
    raw_.erase(0, start);
}

std::optional<size_t> Transcript::find(const std::string &text, size_t from) const
{
    for (size_t i = from; i < pending_.size(); ++i)
        if (pending_[i].find(text) != std::string::npos)
            return i;
    return std::nullopt;
}

}  // namespace board
