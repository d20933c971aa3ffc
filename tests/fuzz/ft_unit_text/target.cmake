# Unit-file preprocessing, the YAML parse of its result, comparators and address keywords.
zr_fuzz_target(ft_unit_text
  SOURCES ${PROJECT_SOURCE_DIR}/monitor/ft_unit_file.cpp ${PROJECT_SOURCE_DIR}/monitor/ft_comparator.cpp
          ${PROJECT_SOURCE_DIR}/monitor/ft_geta.cpp ${PROJECT_SOURCE_DIR}/monitor/ft_log.cpp ${PROJECT_SOURCE_DIR}/device/kx_out_file.cpp
          ${PROJECT_SOURCE_DIR}/monitor/ft_state.cpp ${PROJECT_SOURCE_DIR}/monitor/ft_exit.cpp
          ${PROJECT_SOURCE_DIR}/monitor/ft_kxdl.cpp ${PROJECT_SOURCE_DIR}/simulator/zr_util.cpp
  INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/monitor ${PROJECT_SOURCE_DIR}/device ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR}/simulator ${PROJECT_SOURCE_DIR}/simulator/arith
  LIBRARIES yaml-cpp
  SECONDS 15)
