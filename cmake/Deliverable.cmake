# Compile options shared by everything that ships on the board: small embedded
# C++ with no exceptions, no RTTI and no hidden runtime machinery.
set(DELIVERABLE_CXX_FLAGS
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables
  -Wall -Wextra -Wshadow -Wno-unused-parameter)

function(deliverable_options target)
  target_compile_options(${target} PRIVATE ${DELIVERABLE_CXX_FLAGS})
endfunction()

# Simulator, tools and tests: ordinary C++, optionally under the sanitizers.
set(SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

function(sim_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(BOARD_SANITIZE)
    target_compile_options(${target} PRIVATE ${SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${SANITIZE_FLAGS})
  endif()
endfunction()
