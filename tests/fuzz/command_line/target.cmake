# The driver's command line, its catalog reader and its card-list grammar.
zr_fuzz_target(command_line
  SOURCES      ${PROJECT_SOURCE_DIR}/driver/wq_main.cpp
  INCLUDE_DIRS ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/driver ${PROJECT_SOURCE_DIR}/base ${PROJECT_SOURCE_DIR}/generator
               ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR}/simulator ${PROJECT_SOURCE_DIR}/simulator/arith
  LIBRARIES    -Wl,--start-group wqdriver wqcard wqgen wqbase kxdevice kxplatform zrsim zrarith -Wl,--end-group
               -lyaml-cpp
  SECONDS 8)
