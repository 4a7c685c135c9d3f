#pragma once

namespace borvane {
namespace quarvel {

// The protocol version a client speaks, from the version attribute of its
// request: "1.01", or "1.00" for any other number. The success document
// echoes text; only answers whose number is above 1.0 carry the text
// coverage.
struct ProtocolVersion {
    // Zero-terminated.
    char text[8];
    double number;

    // The version a request's version number stands for: 1.01 exactly is
    // "1.01", any other number "1.00".
    static ProtocolVersion fromNumber(double number) {
        return number == 1.01 ? ProtocolVersion{"1.01", 1.01} : ProtocolVersion{"1.00", 1.0};
    }
};

}  // namespace quarvel
}  // namespace borvane
