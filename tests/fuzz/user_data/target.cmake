zr_fuzz_target(user_data
  SOURCES      ${PROJECT_SOURCE_DIR}/driver/wq_user_data.cpp
  INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/driver ${PROJECT_SOURCE_DIR}/base ${PROJECT_SOURCE_DIR}/generator ${PROJECT_SOURCE_DIR}/card ${PROJECT_SOURCE_DIR}/device ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR}/simulator ${PROJECT_SOURCE_DIR}/simulator/arith
  MAX_LEN 70000
  SECONDS 8)
