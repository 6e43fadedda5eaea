#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quorlane {

// One open-source package the application acknowledges.
struct ThirdPartyLicense {
    std::string name;
    std::string license;
    std::string url;

    bool operator==(const ThirdPartyLicense&) const = default;
};

// The acknowledgement rows: the open-source packages this build uses, generated at configure
// time from what our libraries link (cmake/Acknowledgements.cmake holds the one list).
namespace ThirdPartyLicenseCatalog {

// What every edition carries: the toolkit, text, network, JSON, logging, desktop and audio
// libraries.
const std::vector<ThirdPartyLicense>& foundation();
// The speech- and text-recognition engines.
const std::vector<ThirdPartyLicense>& asr();
// The on-device language-model runtimes (none in this build).
const std::vector<ThirdPartyLicense>& onDeviceInference();

}  // namespace ThirdPartyLicenseCatalog

}  // namespace quorlane

template <>
struct std::hash<quorlane::ThirdPartyLicense> {
    std::size_t operator()(const quorlane::ThirdPartyLicense& row) const noexcept;
};
