# The user instruction file check (the object's ".text" section taken as a core's program).
zr_fuzz_target(user_inst
  SOURCES      ${PROJECT_SOURCE_DIR}/generator/user_inst_file.cpp
  INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/generator ${PROJECT_SOURCE_DIR}/base ${PROJECT_SOURCE_DIR}/platform
               ${PROJECT_SOURCE_DIR}/simulator ${PROJECT_SOURCE_DIR}/simulator/arith
  LIBRARIES    -Wl,--start-group wqdriver wqcard wqgen wqbase kxdevice kxplatform zrsim zrarith -Wl,--end-group
               -lyaml-cpp
  MAX_LEN 65536
  SECONDS 8)
