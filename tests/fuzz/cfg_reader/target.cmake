zr_fuzz_target(cfg_reader
  SOURCES      ${PROJECT_SOURCE_DIR}/driver/wq_cfg.cpp
  INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/driver ${PROJECT_SOURCE_DIR}/base ${PROJECT_SOURCE_DIR}/generator ${PROJECT_SOURCE_DIR}/card ${PROJECT_SOURCE_DIR}/device ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR}/simulator ${PROJECT_SOURCE_DIR}/simulator/arith
  LIBRARIES    -lyaml-cpp
  SECONDS 8)
