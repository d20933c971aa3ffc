zr_fuzz_target(user_data
  SOURCES      ${PROJECT_SOURCE_DIR}/driver/wq_user_data.cpp
  INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/driver
  MAX_LEN 70000
  SECONDS 8)
