// Oracle 3: small independent models of the compare and maximum/minimum
// kernels, written from the card's rules.  The compare
// value's difference comes from the SSE oracle; orderings are exact integer
// comparisons of the (flushed) images.
#pragma once

#include <cstdint>

#include "oracle_sse.h"

OracleOut model_fcp_dbl(uint64_t a, uint64_t b, uint64_t mode);
OracleOut model_fcp_sgl(uint64_t a, uint64_t b, uint64_t mode);
OracleOut model_fcm_dbl(uint64_t a, uint64_t b, uint64_t min, uint64_t mode);
OracleOut model_fcm_sgl(uint64_t a, uint64_t b, uint64_t min, uint64_t mode);
OracleOut model_fcq(uint64_t ah, uint64_t al, uint64_t bh, uint64_t bl, uint64_t mode);
