# The PCI BAR discovery's readers: the udevadm device path and the verbose PCI listing.
zr_fuzz_target(pci_listing
  SOURCES      ${PROJECT_SOURCE_DIR}/driver/wq_bar.cpp ${PROJECT_SOURCE_DIR}/driver/wq_regcmp.cpp
               ${PROJECT_SOURCE_DIR}/driver/wq_cfg.cpp
  INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/driver ${PROJECT_SOURCE_DIR}/base ${PROJECT_SOURCE_DIR}/generator
               ${PROJECT_SOURCE_DIR}/card ${PROJECT_SOURCE_DIR}/device ${PROJECT_SOURCE_DIR}/platform
               ${PROJECT_SOURCE_DIR}/simulator ${PROJECT_SOURCE_DIR}/simulator/arith
  LIBRARIES    -lyaml-cpp
  SECONDS 8)
