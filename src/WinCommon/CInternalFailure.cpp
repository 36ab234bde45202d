#include "WinCommon/CInternalFailure.h"

#include <utility>

CInternalFailure::CInternalFailure(const char* tag, std::string detail)
    : tag_(tag), detail_(std::move(detail)) {}

CInternalFailure::CInternalFailure(const char* tag, std::string detail, const COneErrInfo& inner)
    : tag_(tag), detail_(std::move(detail)), inner_(inner) {}
