// The reply reader under arbitrary replies of 0 to 300 bytes after every kind
// of request. The program's source is compiled in; the console channel's
// read and repositioning are served by the harness.
//
// Input: the request character's kind (0: the opening request or a one-shot
// command, 1: TAB, 2: '?', 3: the next byte, an ordinary command's last
// character), how the read goes (0: as the kernel console answers, at most
// 256 bytes; 1: it fails; 2: it gives only the next byte's count of bytes),
// then the reply.
//
// Checked: `prompt` is the reply's prompt field, cut to 62 characters, then
// one blank and a NUL; the edit buffer holds the completion text after a TAB
// or '?' request (cut to 254 characters) or the empty string, never more than
// its 256 bytes; nothing is printed; the channel is set back to its start
// exactly once.
#include "fuzz_util.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>

static ssize_t fuzz_read(int fd, void *buf, size_t count);
static off_t fuzz_lseek(int fd, off_t offset, int whence);

#define read fuzz_read
#define lseek fuzz_lseek
#define main tarvex_main
#include "../../shell/tarvex.cpp"
#undef main
#undef lseek
#undef read

namespace {

constexpr int CHANNEL = 7;
std::string reply;   // what the kernel console has ready
int read_mode;       // see above
size_t short_count;  // mode 2
int reads, rewinds;

}  // namespace

static ssize_t fuzz_read(int fd, void *buf, size_t count)
{
    FUZZ_CHECK(fd == CHANNEL && count == REPLY_SIZE);
    FUZZ_CHECK(reads++ == 0);  // one read per reply
    if (read_mode == 1) {
        errno = EIO;
        return -1;
    }
    size_t n = reply.size() < count ? reply.size() : count;
    if (read_mode == 2 && short_count < n)
        n = short_count;
    memcpy(buf, reply.data(), n);
    return ssize_t(n);
}

static off_t fuzz_lseek(int fd, off_t offset, int whence)
{
    FUZZ_CHECK(fd == CHANNEL && offset == 0 && whence == SEEK_SET);
    FUZZ_CHECK(reads == 1);  // after the read
    rewinds++;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Bytes in(data, size);
    uint8_t kind = in.u8() % 4;
    char req = kind == 0 ? 0 : kind == 1 ? '\t' : kind == 2 ? '?' : char(in.u8());
    read_mode = in.u8() % 3;
    short_count = read_mode == 2 ? in.u8() : 0;
    char raw[300];
    reply.assign(raw, in.take(raw, sizeof raw));
    reads = rewinds = 0;

    // What the reply must give, taken apart here independently.
    size_t got = read_mode == 1 ? 0 : std::min<size_t>(reply.size(), REPLY_SIZE);
    if (read_mode == 2)
        got = std::min(got, short_count);
    std::string bytes = reply.substr(0, got);
    size_t field = bytes.find_first_of(std::string("\t\0", 2));
    std::string expected_prompt = bytes.substr(0, std::min<size_t>(field, MAX_PROMPT)) + " ";
    std::string expected_text;
    if (got > 0 && (req == '\t' || req == '?') && field != std::string::npos) {
        expected_text = bytes.substr(field + 1);
        expected_text = expected_text.substr(0, expected_text.find('\0'));
        expected_text = expected_text.substr(0, MAX_LINE);
    }

    // Exactly the edit buffer's 256 bytes, left over from the last line.
    char *cmd = static_cast<char *>(malloc(CMD_BUF_SIZE));
    memset(cmd, 'L', CMD_BUF_SIZE - 1);
    cmd[CMD_BUF_SIZE - 1] = '\0';
    memset(prompt, 'P', sizeof prompt);

    char *out_text = nullptr;
    size_t out_size = 0;
    FILE *saved_stdout = stdout;
    stdout = open_memstream(&out_text, &out_size);
    show_kernel_info(CHANNEL, cmd, req);
    fclose(stdout);
    stdout = saved_stdout;

    FUZZ_CHECK(out_size == 0);  // the reply reader prints nothing
    free(out_text);
    FUZZ_CHECK(reads == 1 && rewinds == 1);

    size_t plen = strnlen(prompt, sizeof prompt);
    FUZZ_CHECK(plen < sizeof prompt);  // a NUL within its 64 bytes
    FUZZ_CHECK(plen >= 1 && prompt[plen - 1] == ' ');
    FUZZ_CHECK(std::string(prompt, plen) == expected_prompt);

    size_t tlen = strnlen(cmd, CMD_BUF_SIZE);
    FUZZ_CHECK(tlen <= MAX_LINE);  // room left for the newline and the NUL
    FUZZ_CHECK(std::string(cmd, tlen) == expected_text);
    free(cmd);
    return 0;
}
