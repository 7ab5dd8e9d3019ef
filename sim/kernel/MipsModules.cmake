# In the MIPS objects' build (a board build made by the host build): the
# simulated kernel's own modules, built as the board's modules are.
include(${CMAKE_CURRENT_LIST_DIR}/SimModules.cmake)
sim_wlandrv_module()
sim_test_modules(sim_mips_test_modules)
add_custom_target(sim_mips_modules DEPENDS board_modules wlandrv sim_mips_test_modules)
