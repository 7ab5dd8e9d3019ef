// brdio itself, built for a board kernel whose task record keeps the address
// limit one word further on than the build setting says.
constexpr unsigned int build_setting = TASK_ADDR_LIMIT_OFFSET;
#undef TASK_ADDR_LIMIT_OFFSET
#define TASK_ADDR_LIMIT_OFFSET (build_setting + 4)
#include "brdio/brdio.cpp"
