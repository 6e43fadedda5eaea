#include "appmodel/ThirdPartyLicense.hpp"

#include "base/Hashing.hpp"

// The lists themselves are generated (ThirdPartyLicenseCatalog.cpp in the build tree).

std::size_t std::hash<quorlane::ThirdPartyLicense>::operator()(const quorlane::ThirdPartyLicense& row) const noexcept {
    const std::hash<std::string> h;
    std::size_t seed = h(row.name);
    quorlane::hashCombine(seed, h(row.license));
    quorlane::hashCombine(seed, h(row.url));
    return seed;
}
