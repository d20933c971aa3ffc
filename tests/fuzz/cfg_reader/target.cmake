zr_fuzz_target(cfg_reader
  SOURCES      ${PROJECT_SOURCE_DIR}/driver/wq_cfg.cpp
  INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/driver
  LIBRARIES    -lyaml-cpp
  SECONDS 8)
