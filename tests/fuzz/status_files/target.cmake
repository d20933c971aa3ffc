# The status and interrupt files shared with the machine-management software.
zr_fuzz_target(status_files
  SOURCES      ${PROJECT_SOURCE_DIR}/driver/wq_status.cpp
  INCLUDE_DIRS ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/driver ${PROJECT_SOURCE_DIR}/base ${PROJECT_SOURCE_DIR}/generator
               ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR}/simulator ${PROJECT_SOURCE_DIR}/simulator/arith
  LIBRARIES    -Wl,--start-group wqdriver wqcard wqgen wqbase kxdevice kxplatform zrsim zrarith -Wl,--end-group
               -lyaml-cpp
  SECONDS 8)
