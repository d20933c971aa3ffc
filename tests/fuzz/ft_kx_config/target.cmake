# The monitor's card configuration file (zrsim.cfg) with a card and a core selection.
zr_fuzz_target(ft_kx_config
  SOURCES ${PROJECT_SOURCE_DIR}/monitor/ft_config.cpp ${PROJECT_SOURCE_DIR}/monitor/ft_unit_file.cpp
          ${PROJECT_SOURCE_DIR}/monitor/ft_comparator.cpp ${PROJECT_SOURCE_DIR}/monitor/ft_geta.cpp
          ${PROJECT_SOURCE_DIR}/monitor/ft_log.cpp ${PROJECT_SOURCE_DIR}/device/kx_out_file.cpp ${PROJECT_SOURCE_DIR}/monitor/ft_state.cpp
          ${PROJECT_SOURCE_DIR}/monitor/ft_kxdl.cpp ${PROJECT_SOURCE_DIR}/simulator/zr_util.cpp
  INCLUDE_DIRS ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/monitor ${PROJECT_SOURCE_DIR}/device ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR}/simulator ${PROJECT_SOURCE_DIR}/simulator/arith
  LIBRARIES yaml-cpp
  SECONDS 10)
