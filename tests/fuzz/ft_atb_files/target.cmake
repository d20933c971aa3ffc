# The unit's companion translation files: a core's ATB, a card's DMAATB and its PCIATB.
zr_fuzz_target(ft_atb_files
  SOURCES ${PROJECT_SOURCE_DIR}/monitor/ft_atb.cpp ${PROJECT_SOURCE_DIR}/monitor/ft_host_page.cpp
          ${PROJECT_SOURCE_DIR}/monitor/ft_unit_file.cpp ${PROJECT_SOURCE_DIR}/monitor/ft_comparator.cpp
          ${PROJECT_SOURCE_DIR}/monitor/ft_geta.cpp ${PROJECT_SOURCE_DIR}/monitor/ft_log.cpp
          ${PROJECT_SOURCE_DIR}/monitor/ft_state.cpp ${PROJECT_SOURCE_DIR}/monitor/ft_kxdl.cpp
  INCLUDE_DIRS ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/monitor ${PROJECT_SOURCE_DIR}/device ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR}/simulator ${PROJECT_SOURCE_DIR}/simulator/arith
  LIBRARIES kxdevice zrsim zrarith kxplatform yaml-cpp
  SECONDS 10)
